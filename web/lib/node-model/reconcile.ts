import { legacyTypeToIdentity, legacyTypeToView, systemPropertyNames } from './system';
import type { FilterRule, PropertyDef, PropertyEntry, PropertyValue } from './types';

const isEmpty = (v: unknown) => v === null || v === undefined || v === '' || (Array.isArray(v) && v.length === 0);

export function reconcileNodeProperties(
  entries: readonly PropertyEntry[] | null | undefined,
  defs: readonly PropertyDef[],
): PropertyEntry[] {
  const list = Array.isArray(entries) ? entries.filter((e) => e && typeof e === 'object') : [];
  const byId = new Map<string, PropertyEntry>();
  const byName = new Map<string, PropertyEntry>();
  for (const e of list) {
    if (typeof e.id === 'string' && !byId.has(e.id)) byId.set(e.id, e);
    if (typeof e.name === 'string') byName.set(e.name.toLowerCase(), e);
  }
  const lookup = (def: PropertyDef): PropertyEntry | undefined => {
    const hit = byId.get(def.id);
    if (hit) return hit;
    if (def.isSystem && def.key) {
      for (const n of systemPropertyNames(def)) {
        const h = byName.get(n.toLowerCase());
        if (h) return h;
      }
    }
    return byName.get(def.name.toLowerCase());
  };

  const groupDef = defs.find((d) => d.isSystem && d.key === 'group');
  let groups: string[] = [];
  if (groupDef) {
    const gv = lookup(groupDef)?.value;
    if (Array.isArray(gv)) groups = gv.filter((g): g is string => typeof g === 'string' && g !== '');
    else if (typeof gv === 'string' && gv !== '') groups = [gv];
    if (groups.length === 0 && groupDef.defaultValue) groups = [groupDef.defaultValue];
  }

  const typeDef = defs.find((d) => d.isSystem && d.key === 'type');
  const rawType = typeDef ? lookup(typeDef)?.value : undefined;

  const out: PropertyEntry[] = [];
  for (const def of defs) {
    if (def.scopeGroups !== null && def.scopeGroups !== undefined) {
      if (!def.scopeGroups.some((g) => groups.includes(g))) continue;
    }
    const n = lookup(def)?.value;
    let value: PropertyValue;
    if (def.isSystem && def.key === 'type' && typeof n === 'string') {
      value = legacyTypeToIdentity(n) as PropertyValue;
    } else if (def.isSystem && def.key === 'view' && isEmpty(n) && typeof rawType === 'string') {
      value = legacyTypeToView(rawType);
    } else if (isEmpty(n)) {
      if (def.type === 'multi_select') value = def.defaultValue ? [def.defaultValue] : null;
      else value = def.defaultValue ?? null;
    } else {
      value = n as PropertyValue;
    }
    const entry: PropertyEntry = { id: def.id, name: def.name, type: def.type, value };
    if (def.type === 'select' || def.type === 'multi_select') entry.options = def.options;
    if (def.isSystem) entry.isSystem = true;
    if (def.scopeGroups !== null && def.scopeGroups !== undefined) entry.scopeGroups = def.scopeGroups;
    out.push(entry);
  }
  return out;
}

export function seedPropertiesFromFilter(
  rules: readonly FilterRule[],
  defs: readonly PropertyDef[],
  existing: readonly PropertyEntry[] = [],
): PropertyEntry[] {
  const existingNames = new Set(existing.map((e) => (typeof e.name === 'string' ? e.name.toLowerCase() : '')));
  const collected = new Map<PropertyDef, string[]>();
  for (const rule of rules) {
    if (rule.op !== 'eq' && rule.op !== 'contains') continue;
    if (typeof rule.value !== 'string' || rule.value === '') continue;
    if (rule.property.toLowerCase() === 'title') continue;
    const def = defs.find((d) => d.name.toLowerCase() === rule.property.toLowerCase());
    if (!def || def.type === 'date' || existingNames.has(def.name.toLowerCase())) continue;
    const values = collected.get(def) ?? [];
    if (!values.includes(rule.value)) values.push(rule.value);
    collected.set(def, values);
  }
  const seeded: PropertyEntry[] = [];
  for (const [def, values] of collected) {
    let value: PropertyValue;
    if (def.type === 'multi_select') value = values;
    else if (def.type === 'checkbox') value = values[0] === 'true';
    else if (def.type === 'number') value = Number(values[0]);
    else value = values[0];
    seeded.push({ id: def.id, name: def.name, type: def.type, value });
  }
  return [...seeded, ...existing];
}
