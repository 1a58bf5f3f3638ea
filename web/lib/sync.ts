import type { QueryClient, QueryKey } from '@tanstack/react-query';

export const SYNC_DEBOUNCE_MS = 500;

export interface SyncBinding {
  table: string;
  filter?: string;
  keys: QueryKey[];
}

/** What each table's change events make stale for workspace ws. */
export function syncBindings(ws: string): SyncBinding[] {
  const f = `workspace_id=eq.${ws}`;
  return [
    { table: 'nodes', filter: f, keys: [['context', ws], ['node-family', ws], ['views', ws]] },
    { table: 'edges', filter: f, keys: [['context', ws]] },
    { table: 'node_property_defs', filter: f, keys: [['properties', ws], ['context', ws]] },
    { table: 'comments', filter: f, keys: [['comments', ws]] },
    { table: 'sidebar_pin_folders', filter: f, keys: [['shelf', ws]] },
    { table: 'node_placements', keys: [['context', ws]] },
    { table: 'workspaces', keys: [['workspaces']] },
  ];
}

export interface InvalidationDebouncer {
  schedule: (keys: QueryKey[]) => void;
  /** Drops every pending timer without firing it. */
  clear: () => void;
  pending: () => number;
}

/** One pending timer per key (by its JSON text); each event restarts that key's timer. */
export function createInvalidationDebouncer(
  invalidate: (key: QueryKey) => void,
  delayMs: number = SYNC_DEBOUNCE_MS,
): InvalidationDebouncer {
  const timers = new Map<string, ReturnType<typeof setTimeout>>();
  return {
    schedule(keys) {
      for (const key of keys) {
        const id = JSON.stringify(key);
        const old = timers.get(id);
        if (old !== undefined) clearTimeout(old);
        timers.set(
          id,
          setTimeout(() => {
            timers.delete(id);
            invalidate(key);
          }, delayMs),
        );
      }
    },
    clear() {
      for (const t of timers.values()) clearTimeout(t);
      timers.clear();
    },
    pending: () => timers.size,
  };
}

/** Prefix invalidation: active queries refetch, inactive ones are only marked stale. */
export function invalidateByPrefix(qc: QueryClient) {
  return (key: QueryKey) => {
    void qc.invalidateQueries({ queryKey: key });
  };
}

/**
 * Remembers the user of the first auth event; on a later event with another user (or none)
 * reports the change and whether somebody had been signed in before.
 */
export function createUserChangeTracker(onChange: (hadUser: boolean) => void) {
  let seen = false;
  let current: string | null = null;
  return (userId: string | null | undefined) => {
    const id = userId ?? null;
    if (!seen) {
      seen = true;
      current = id;
      return;
    }
    if (id === current) return;
    const hadUser = current !== null;
    current = id;
    onChange(hadUser);
  };
}
