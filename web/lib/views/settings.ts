import { reconcileNodeProperties, seedPropertiesFromFilter } from '../node-model/reconcile';
import type { GraphNode, PropertyDef, PropertyEntry, PropertyType, View } from '../node-model/types';

// Pure rules behind the view-setting sections of a view page's options menu.

const lower = (s: string) => s.toLowerCase();
const koCollator = typeof Intl !== 'undefined' ? new Intl.Collator('ko') : null;
const byKoreanName = (a: { name: string }, b: { name: string }) => (koCollator ? koCollator.compare(a.name, b.name) : a.name < b.name ? -1 : a.name > b.name ? 1 : 0);

export interface PropertyChoice {
  name: string;
  type: PropertyType;
}

/**
 * Names a card can show: every property found on the view's nodes (as reconciled with the
 * workspace's definitions), first occurrence per name ignoring case, plus global definitions
 * not yet listed; sorted by name in Korean order.
 */
export function cardPropertyChoices(nodes: readonly Pick<GraphNode, 'properties'>[], defs: readonly PropertyDef[]): PropertyChoice[] {
  const seen = new Map<string, PropertyChoice>();
  const add = (name: string, type: PropertyType) => {
    if (!name || seen.has(lower(name))) return;
    seen.set(lower(name), { name, type });
  };
  for (const n of nodes) for (const p of reconcileNodeProperties(n.properties, defs)) add(p.name, p.type);
  for (const d of defs) if (d.scopeGroups === null || d.scopeGroups === undefined) add(d.name, d.type);
  return [...seen.values()].sort(byKoreanName);
}

export const isVisibleProp = (visibleProps: readonly string[], name: string) => visibleProps.some((v) => lower(v) === lower(name));

/** Adds the name, or removes every spelling of it (case-insensitive). */
export function toggleVisibleProp(visibleProps: readonly string[], name: string): string[] {
  return isVisibleProp(visibleProps, name) ? visibleProps.filter((v) => lower(v) !== lower(name)) : [...visibleProps, name];
}

const COLOR_TYPES: readonly PropertyType[] = ['status', 'select', 'multi_select', 'checkbox'];

/** Definitions a card colour can follow, one per name ignoring case. */
export function colorPropChoices(defs: readonly PropertyDef[]): PropertyDef[] {
  const seen = new Set<string>();
  return defs.filter((d) => {
    if (!COLOR_TYPES.includes(d.type) || seen.has(lower(d.name))) return false;
    seen.add(lower(d.name));
    return true;
  });
}

export const dateDefs = (defs: readonly PropertyDef[]) => defs.filter((d) => d.type === 'date');

/** The calendar's date property: the chosen one when it still exists, else the first date definition. */
export function effectiveDateProp(view: Pick<View, 'dateProp'>, defs: readonly PropertyDef[]): string | null {
  const dates = dateDefs(defs);
  if (view.dateProp) {
    const hit = dates.find((d) => lower(d.name) === lower(view.dateProp!));
    if (hit) return hit.name;
  }
  return dates[0]?.name ?? null;
}

export const sameName = (a: string | null | undefined, b: string | null | undefined) => !!a && !!b && lower(a) === lower(b);

/** "제목 ↑", "마감 ↓", or undefined without a sort. */
export function sortSummary(view: Pick<View, 'sortProp' | 'sortDir'>): string | undefined {
  if (!view.sortProp) return undefined;
  const name = lower(view.sortProp) === 'title' ? '제목' : view.sortProp;
  return `${name} ${view.sortDir === 'desc' ? '↓' : '↑'}`;
}

/** Starting properties of a node created in the view, so that it passes the view's filter. */
export function seedForView(view: Pick<View, 'filter'> | null | undefined, defs: readonly PropertyDef[], existing: readonly PropertyEntry[] = []): PropertyEntry[] {
  if (!view || view.filter.length === 0) return [...existing];
  return seedPropertiesFromFilter(view.filter, defs, existing);
}
