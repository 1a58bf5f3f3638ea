// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { cleanup, renderHook } from '@testing-library/react';
import type { ReactNode } from 'react';

// A stand-in channel that records its bindings; the real client is exercised end to end.
type Handler = () => void;
const channels: { name: string; handlers: Map<string, Handler>; removed: boolean }[] = [];
vi.mock('./supabase', () => ({
  getSupabaseBrowser: () => ({
    channel(name: string) {
      const ch = { name, handlers: new Map<string, Handler>(), removed: false };
      channels.push(ch);
      const api = {
        on(_kind: string, filter: { table: string }, cb: Handler) {
          ch.handlers.set(filter.table, cb);
          return api;
        },
        subscribe: () => api,
        _ch: ch,
      };
      return api;
    },
    removeChannel: async (api: { _ch: { removed: boolean } }) => {
      api._ch.removed = true;
    },
  }),
}));

const { useWorkspaceSync } = await import('./useWorkspaceSync');

afterEach(() => {
  cleanup();
  channels.length = 0;
  vi.useRealTimers();
});

describe('useWorkspaceSync', () => {
  it('drops the old workspace timers and channel when the workspace changes', () => {
    vi.useFakeTimers();
    const qc = new QueryClient();
    const invalidate = vi.spyOn(qc, 'invalidateQueries');
    const wrapper = ({ children }: { children: ReactNode }) => <QueryClientProvider client={qc}>{children}</QueryClientProvider>;
    const { rerender, unmount } = renderHook(({ ws }) => useWorkspaceSync(ws), { wrapper, initialProps: { ws: 'a' } });
    expect(channels.map((c) => c.name)).toEqual(['db-sync:a']);
    expect([...channels[0].handlers.keys()]).toEqual(['nodes', 'edges', 'node_property_defs', 'comments', 'sidebar_pin_folders', 'node_placements', 'workspaces']);

    for (let i = 0; i < 10; i++) channels[0].handlers.get('nodes')!();
    rerender({ ws: 'b' });
    expect(channels[0].removed).toBe(true);
    vi.advanceTimersByTime(1000);
    expect(invalidate).not.toHaveBeenCalled();

    channels[1].handlers.get('comments')!();
    vi.advanceTimersByTime(500);
    expect(invalidate.mock.calls.map((c) => c[0]?.queryKey)).toEqual([['comments', 'b']]);
    unmount();
    expect(channels[1].removed).toBe(true);
  });

  it('opens no channel without a workspace', () => {
    const qc = new QueryClient();
    const wrapper = ({ children }: { children: ReactNode }) => <QueryClientProvider client={qc}>{children}</QueryClientProvider>;
    renderHook(() => useWorkspaceSync(''), { wrapper });
    expect(channels).toEqual([]);
  });
});
