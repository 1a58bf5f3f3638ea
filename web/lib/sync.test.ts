import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { QueryClient, QueryObserver, type QueryKey } from '@tanstack/react-query';
import { createInvalidationDebouncer, createUserChangeTracker, invalidateByPrefix, syncBindings } from './sync';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

function bindingFor(ws: string, table: string) {
  const b = syncBindings(ws).find((x) => x.table === table);
  if (!b) throw new Error(table);
  return b;
}

describe('workspace sync debounce', () => {
  it('turns ten node events within 500 ms into one invalidation per key family', () => {
    const fired: QueryKey[] = [];
    const d = createInvalidationDebouncer((k) => fired.push(k));
    const nodes = bindingFor('ws1', 'nodes');
    for (let i = 0; i < 10; i++) {
      d.schedule(nodes.keys);
      vi.advanceTimersByTime(45);
    }
    expect(fired).toEqual([]);
    vi.advanceTimersByTime(500);
    expect(fired).toEqual([['context', 'ws1'], ['node-family', 'ws1'], ['views', 'ws1']]);
  });

  it('shares a timer between tables that touch the same key', () => {
    const fired: string[] = [];
    const d = createInvalidationDebouncer((k) => fired.push(JSON.stringify(k)));
    d.schedule(bindingFor('ws1', 'edges').keys);
    vi.advanceTimersByTime(300);
    d.schedule(bindingFor('ws1', 'node_placements').keys);
    vi.advanceTimersByTime(300);
    expect(fired).toEqual([]);
    vi.advanceTimersByTime(200);
    expect(fired).toEqual(['["context","ws1"]']);
  });

  it('drops pending timers on clear without firing them', () => {
    const fired: QueryKey[] = [];
    const d = createInvalidationDebouncer((k) => fired.push(k));
    d.schedule(bindingFor('old', 'nodes').keys);
    expect(d.pending()).toBe(3);
    d.clear();
    vi.advanceTimersByTime(5000);
    expect(fired).toEqual([]);
    expect(d.pending()).toBe(0);
  });

  it('refetches active queries of the family and marks the rest stale', async () => {
    const qc = new QueryClient({ defaultOptions: { queries: { staleTime: 30_000, retry: false } } });
    let fetches = 0;
    const observer = new QueryObserver(qc, {
      queryKey: ['context', 'ws1', 'v1'],
      queryFn: async () => ++fetches,
    });
    const unsubscribe = observer.subscribe(() => {});
    await vi.advanceTimersByTimeAsync(10);
    expect(fetches).toBe(1);
    qc.setQueryData(['context', 'ws1', 'v2'], 'inactive');
    qc.setQueryData(['context', 'ws2', 'v1'], 'other workspace');

    const d = createInvalidationDebouncer(invalidateByPrefix(qc));
    for (let i = 0; i < 10; i++) d.schedule(bindingFor('ws1', 'edges').keys);
    await vi.advanceTimersByTimeAsync(499);
    expect(fetches).toBe(1);
    await vi.advanceTimersByTimeAsync(50);
    expect(fetches).toBe(2);
    expect(qc.getQueryState(['context', 'ws1', 'v2'])?.isInvalidated).toBe(true);
    expect(qc.getQueryState(['context', 'ws2', 'v1'])?.isInvalidated).toBe(false);
    unsubscribe();
  });

  it('binds every table with the right filter', () => {
    const b = syncBindings('W');
    expect(b.map((x) => [x.table, x.filter ?? null])).toEqual([
      ['nodes', 'workspace_id=eq.W'],
      ['edges', 'workspace_id=eq.W'],
      ['node_property_defs', 'workspace_id=eq.W'],
      ['comments', 'workspace_id=eq.W'],
      ['sidebar_pin_folders', 'workspace_id=eq.W'],
      ['node_placements', null],
      ['workspaces', null],
    ]);
    expect(bindingFor('W', 'workspaces').keys).toEqual([['workspaces']]);
    expect(bindingFor('W', 'node_property_defs').keys).toEqual([['properties', 'W'], ['context', 'W']]);
  });
});

describe('change of signed-in user', () => {
  it.each([
    { name: 'token refresh of the same user', events: ['u1', 'u1', 'u1'], changes: [] },
    { name: 'sign-out after sign-in reloads', events: ['u1', null], changes: [true] },
    { name: 'sign-in from signed out clears without reload', events: [null, 'u1'], changes: [false] },
    { name: 'a different user reloads', events: ['u1', 'u2'], changes: [true] },
    { name: 'first event only remembers', events: ['u1'], changes: [] },
    { name: 'signed out stays signed out', events: [null, null], changes: [] },
  ])('$name', ({ events, changes }) => {
    const seen: boolean[] = [];
    const track = createUserChangeTracker((hadUser) => seen.push(hadUser));
    for (const e of events) track(e);
    expect(seen).toEqual(changes);
  });
});
