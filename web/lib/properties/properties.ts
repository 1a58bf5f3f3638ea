import type { QueryClient } from '@tanstack/react-query';
import { fetchJson, jsonBody } from '../api';
import { queryKeys, queryPrefixes } from '../queryKeys';
import { PROPERTY_TYPE_META } from '../node-model/colors';
import { isRuleReady } from '../node-model/views';
import type { FilterRule, PropertyDef, PropertyEntry, PropertyType } from '../node-model/types';

/** `base`, or `base 2`, `base 3`, … until no other name equals it. */
export function uniqueName(base: string, others: readonly string[], ignoreCase: boolean): string {
  const norm = (s: string) => (ignoreCase ? s.toLowerCase() : s);
  const taken = new Set(others.map(norm));
  if (!taken.has(norm(base))) return base;
  for (let n = 2; ; n++) {
    const candidate = `${base} ${n}`;
    if (!taken.has(norm(candidate))) return candidate;
  }
}

export interface AddPropertyVars {
  type?: PropertyType;
  name?: string;
  options?: string[];
  scopeGroups?: string[];
}
export interface UpdatePropertyVars {
  defId: string;
  name?: string;
  type?: PropertyType;
  options?: string[];
  scopeGroups?: string[] | null;
}

/** The definition shown until the service answers. */
export function temporaryDef(v: AddPropertyVars, defs: readonly PropertyDef[], now: number = Date.now()): PropertyDef {
  const type = v.type ?? 'text';
  const trimmed = (v.name ?? '').trim();
  const base = trimmed || (PROPERTY_TYPE_META as Record<string, { label: string } | undefined>)[type]?.label || '속성';
  const maxSort = defs.reduce((m, d) => (Number.isFinite(d.sort) ? Math.max(m, d.sort) : m), -1);
  return {
    id: `temp-prop-${now}`,
    name: uniqueName(base, defs.map((d) => d.name), false),
    type,
    options: v.options ?? [],
    sort: Math.max(0, maxSort + 1),
    key: null,
    isSystem: false,
    defaultValue: null,
    scopeGroups: v.scopeGroups && v.scopeGroups.length > 0 ? v.scopeGroups : null,
  };
}

export function applyDefUpdate(defs: readonly PropertyDef[], v: UpdatePropertyVars): PropertyDef[] {
  return defs.map((d) => {
    if (d.id !== v.defId) return d;
    const next = { ...d };
    if (typeof v.name === 'string' && v.name.trim() !== '') {
      next.name = uniqueName(v.name.trim(), defs.filter((o) => o.id !== d.id).map((o) => o.name), true);
    }
    if (v.type) next.type = v.type;
    if (v.options) next.options = v.options;
    if (v.scopeGroups !== undefined) next.scopeGroups = v.scopeGroups && v.scopeGroups.length > 0 ? v.scopeGroups : null;
    return next;
  });
}

type DefsReply = { def?: PropertyDef; defs?: PropertyDef[] };

export function propertyMutationDefs(qc: QueryClient, ws: string, now: () => number = Date.now) {
  const key = queryKeys.properties(ws);
  const send = (method: string, body: Record<string, unknown>) => fetchJson<DefsReply>('/api/properties', { method, ...jsonBody({ workspaceId: ws, ...body }) });
  const begin = async (change: (defs: PropertyDef[]) => PropertyDef[]) => {
    await qc.cancelQueries({ queryKey: key, exact: true });
    const snapshot = qc.getQueryData<PropertyDef[]>(key);
    qc.setQueryData<PropertyDef[]>(key, change(snapshot ?? []));
    return { snapshot };
  };
  const restore = (_e: Error, _v: unknown, c: { snapshot?: PropertyDef[] } | undefined) => {
    if (c?.snapshot) qc.setQueryData(key, c.snapshot);
    else qc.removeQueries({ queryKey: key, exact: true });
  };
  const settle = (reply: DefsReply | null) => {
    if (reply && Array.isArray(reply.defs)) qc.setQueryData(key, reply.defs);
    else void qc.invalidateQueries({ queryKey: key });
  };
  return {
    addProperty: {
      mutationFn: (v: AddPropertyVars) =>
        send('POST', {
          type: v.type ?? 'text',
          name: (v.name ?? '').trim(),
          ...(v.options ? { options: v.options } : {}),
          ...(v.scopeGroups && v.scopeGroups.length ? { scopeGroups: v.scopeGroups } : {}),
        }),
      onMutate: (v: AddPropertyVars) => begin((defs) => [...defs, temporaryDef(v, defs, now())]),
      onError: restore,
      onSuccess: (reply: DefsReply) => settle(reply),
    },
    updateProperty: {
      mutationFn: (v: UpdatePropertyVars) => {
        const body: Record<string, unknown> = { defId: v.defId };
        if (typeof v.name === 'string' && v.name.trim() !== '') body.name = v.name.trim();
        if (v.type) body.type = v.type;
        if (v.options) body.options = v.options;
        if (v.scopeGroups !== undefined) body.scopeGroups = v.scopeGroups && v.scopeGroups.length ? v.scopeGroups : null;
        return send('PATCH', body);
      },
      onMutate: (v: UpdatePropertyVars) => begin((defs) => applyDefUpdate(defs, v)),
      onError: restore,
      onSuccess: (reply: DefsReply, v: UpdatePropertyVars) => {
        settle(reply);
        if (typeof v.name === 'string' && v.name.trim() !== '') void qc.invalidateQueries({ queryKey: queryPrefixes.contexts(ws) });
      },
    },
    deleteProperty: {
      mutationFn: (v: { defId: string }) => send('DELETE', { defId: v.defId }),
      onMutate: (v: { defId: string }) => begin((defs) => defs.filter((d) => d.id !== v.defId)),
      onError: restore,
      onSuccess: (reply: DefsReply) => settle(reply),
    },
  };
}

/** How a value reads in lists and rows. */
export function formatValue(p: Pick<PropertyEntry, 'type' | 'value'>): { text: string; muted: boolean } {
  const v = p.value;
  if (p.type === 'checkbox') return { text: v === true ? '예' : '아니오', muted: false };
  if (Array.isArray(v)) return v.length ? { text: v.join(', '), muted: false } : { text: '비어 있음', muted: true };
  if (v === null || v === undefined || v === '') return { text: '비어 있음', muted: true };
  if (p.type === 'date' && typeof v === 'string' && v.includes('/')) return { text: v.replace('/', ' ~ '), muted: false };
  return { text: String(v), muted: false };
}

export const FILTER_APPLY_DELAY_MS = 300;

/**
 * Holds back filter applies: each edit restarts a 300 ms wait; a list equal to the last
 * applied one cancels any pending apply; `flush` carries a pending apply out at once.
 */
export function createRuleApplier(initial: readonly FilterRule[], apply: (rules: FilterRule[]) => void, delay = FILTER_APPLY_DELAY_MS) {
  let last = JSON.stringify(initial.filter(isRuleReady));
  let pending: { timer: ReturnType<typeof setTimeout>; rules: FilterRule[] } | null = null;
  const cancel = () => {
    if (pending) clearTimeout(pending.timer);
    pending = null;
  };
  const run = (rules: FilterRule[]) => {
    cancel();
    last = JSON.stringify(rules);
    apply(rules);
  };
  return {
    edit(rules: readonly FilterRule[]) {
      const ready = rules.filter(isRuleReady);
      if (JSON.stringify(ready) === last) return cancel();
      cancel();
      const timer = setTimeout(() => run(ready), delay);
      pending = { timer, rules: ready };
    },
    flush() {
      if (pending) run(pending.rules);
    },
    cancel,
  };
}

/**
 * A node's stored properties with one value set: the entry with the definition's id (or,
 * failing that, its name ignoring case) takes the value; without one, an entry is appended.
 */
export function withPropertyValue(raw: readonly PropertyEntry[] | null | undefined, prop: Pick<PropertyEntry, 'id' | 'name' | 'type'>, value: PropertyEntry['value']): PropertyEntry[] {
  const list = Array.isArray(raw) ? raw : [];
  let at = list.findIndex((e) => e.id === prop.id);
  if (at < 0) at = list.findIndex((e) => typeof e.name === 'string' && e.name.toLowerCase() === prop.name.toLowerCase());
  if (at < 0) return [...list, { id: prop.id, name: prop.name, type: prop.type, value }];
  return list.map((e, i) => (i === at ? { ...e, id: prop.id, value } : e));
}
