import { newUuid } from '../tempIds';
import { findSystemPropertyValue, SYSTEM_PROPERTY_TYPE, SYSTEM_PROPERTY_VIEW } from './system';
import { FILTER_OPS, PROPERTY_TYPES, type FilterOp, type FilterRule, type PropertyEntry, type PropertyType, type View } from './types';

function newPropertyId(): string {
  try {
    return newUuid();
  } catch {
    return `prop_${Math.random().toString(36).slice(2)}`;
  }
}

const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === 'object' && !Array.isArray(v);

/** Cleans a node's stored properties: a list entry by entry, or the legacy object form. */
export function cleanPropertyEntries(raw: unknown, makeId: () => string = newPropertyId): PropertyEntry[] {
  if (Array.isArray(raw)) {
    const out: PropertyEntry[] = [];
    for (const e of raw) {
      if (!isObject(e)) continue;
      const type: PropertyType = (PROPERTY_TYPES as readonly string[]).includes(e.type as string)
        ? (e.type as PropertyType)
        : 'text';
      const entry: PropertyEntry = {
        id: typeof e.id === 'string' ? e.id : makeId(),
        name: typeof e.name === 'string' ? e.name : '',
        type,
        value: (e.value ?? null) as PropertyEntry['value'],
      };
      if (e.hiddenOnCard === true) entry.hiddenOnCard = true;
      if ((type === 'select' || type === 'multi_select') && Array.isArray(e.options)) {
        entry.options = e.options.filter((o): o is string => typeof o === 'string');
      }
      out.push(entry);
    }
    return out;
  }
  if (isObject(raw)) {
    return Object.entries(raw).map(([name, v]) => ({
      id: makeId(),
      name,
      type: 'text' as const,
      value: v === null || v === undefined ? null : typeof v === 'string' ? v : JSON.stringify(v),
    }));
  }
  return [];
}

export function normalizeFilterRules(raw: unknown): FilterRule[] {
  if (!Array.isArray(raw)) return [];
  const out: FilterRule[] = [];
  for (const r of raw) {
    if (!isObject(r)) continue;
    const rule: FilterRule = {
      property: typeof r.property === 'string' ? r.property : '',
      op: (FILTER_OPS as readonly string[]).includes(r.op as string) ? (r.op as FilterOp) : 'exists',
    };
    if (typeof r.value === 'string') rule.value = r.value;
    if (typeof r.valueEnd === 'string') rule.valueEnd = r.valueEnd;
    if (rule.property === '') continue;
    out.push(rule);
  }
  return out;
}

export function isRuleReady(rule: Partial<FilterRule> | null | undefined): boolean {
  if (!rule || typeof rule.property !== 'string' || rule.property.trim() === '') return false;
  if (rule.op === 'exists') return true;
  const set = (v: unknown) => typeof v === 'string' && v.trim() !== '';
  if (rule.op === 'between') return set(rule.value) || set(rule.valueEnd);
  return set(rule.value);
}

export interface RawViewNode {
  id: string;
  title?: string | null;
  external_id?: unknown;
  workspace_id?: string | null;
  properties?: unknown;
  content?: unknown;
}

const textOrNull = (v: unknown) => (typeof v === 'string' ? v : null);
const nonBlankOrNull = (v: unknown) => (typeof v === 'string' && v.trim() !== '' ? v : null);

export function normalizeViewNode(raw: RawViewNode, makeId?: () => string): View {
  const properties = cleanPropertyEntries(raw.properties, makeId);
  const v = findSystemPropertyValue(properties, SYSTEM_PROPERTY_VIEW);
  const t = findSystemPropertyValue(properties, SYSTEM_PROPERTY_TYPE);
  const layout = v === '캘린더' || t === '캘린더' ? 'calendar' : v === '테이블' ? 'table' : 'board';
  const c = isObject(raw.content) ? raw.content : {};
  const isDefault = raw.external_id !== null && raw.external_id !== undefined && String(raw.external_id).startsWith('view:home:');
  return {
    id: raw.id,
    workspaceId: raw.workspace_id ?? null,
    name: typeof raw.title === 'string' ? raw.title : '',
    layout,
    filter: normalizeFilterRules(c.filter),
    dateProp: textOrNull(c.dateProp),
    visibleProps: Array.isArray(c.visibleProps) ? c.visibleProps.filter((p): p is string => typeof p === 'string') : [],
    calendarMode: c.calendarMode === 'week' ? 'week' : 'month',
    fullTitle: c.fullTitle === true,
    colorProp: nonBlankOrNull(c.colorProp),
    sortProp: nonBlankOrNull(c.sortProp),
    sortDir: c.sortDir === 'desc' ? 'desc' : 'asc',
    membership:
      c.membership === 'all' || c.membership === 'placed'
        ? c.membership
        : layout === 'calendar' || layout === 'table'
          ? 'all'
          : 'placed',
    graphMode: c.graphMode === 'board' || c.graphMode === 'network' ? c.graphMode : isDefault ? 'network' : 'board',
    snap: c.snap === true,
    isDefault,
  };
}
