import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MutationObserver, QueryClient } from '@tanstack/react-query';
import { graphMutationDefs, sectionMutationDefs, viewMutationDefs, type GraphDeps, type MutationDef } from './mutations';
import { recordVisit, resetVisitThrottleForTests } from './visits';
import { queryKeys } from '../queryKeys';
import type { Edge, GraphNode, NodeFamily, Shelf, View, ViewContext } from '../node-model/types';

// The service's replies are scripted per request; everything else is the real cache.
type Pending = { method: string; url: string; body: unknown; resolve: (status: number, body: unknown) => void };
let pending: Pending[] = [];
let autoReply: ((p: Omit<Pending, 'resolve'>) => [number, unknown]) | null = null;

beforeEach(() => {
  pending = [];
  autoReply = null;
  resetVisitThrottleForTests();
  vi.stubGlobal(
    'fetch',
    vi.fn(
      (url: string, init: RequestInit) =>
        new Promise<Response>((resolve) => {
          const req = { method: init.method ?? 'GET', url, body: init.body ? JSON.parse(String(init.body)) : undefined };
          const answer = (status: number, body: unknown) =>
            resolve(new Response(body === undefined ? null : JSON.stringify(body), { status }));
          if (autoReply) {
            const [s, b] = autoReply(req);
            answer(s, b);
          } else pending.push({ ...req, resolve: answer });
        }),
    ),
  );
});
afterEach(() => vi.unstubAllGlobals());

async function nextRequest(): Promise<Pending> {
  await vi.waitFor(() => expect(pending.length).toBeGreaterThan(0));
  return pending.shift()!;
}

function node(id: string, extra: Partial<GraphNode> = {}): GraphNode {
  return {
    id,
    title: id,
    parentNodeId: null,
    status: 'approved',
    confidence: 1,
    properties: [],
    source: {},
    body: null,
    content: null,
    icon: null,
    isFavorite: false,
    favoritedAt: null,
    lastAccessedAt: null,
    createdAt: '2026-01-01T00:00:00.000Z',
    updatedAt: '2026-01-01T00:00:00.000Z',
    ...extra,
  };
}

function edge(id: string, from: string, to: string, typeName = 'related_to'): Edge {
  return { id, typeName, fromNodeId: from, toNodeId: to, status: 'approved', confidence: 1, properties: {}, source: {}, createdAt: '', updatedAt: '' };
}

function setup(route: ReturnType<GraphDeps['route']> = {}) {
  const qc = new QueryClient({ defaultOptions: { queries: { retry: false, staleTime: 30_000 }, mutations: { retry: 0 } } });
  const log: string[] = [];
  const deps: GraphDeps = {
    selectNode: (id) => log.push(`select:${id}`),
    selectEdge: (id) => log.push(`edge:${id}`),
    clearSelection: () => log.push('clear'),
    setPeek: (p) => log.push(`peek:${JSON.stringify(p)}`),
    route: () => route,
    replace: (url) => log.push(`replace:${url}`),
    recordVisit: (id) => log.push(`visit:${id}`),
  };
  // eslint-disable-next-line @typescript-eslint/no-explicit-any
  const run = <V,>(d: MutationDef<V, any, any>, vars: V) => new MutationObserver(qc, d as never).mutate(vars as never);
  return { qc, log, deps, run };
}

const ctx = (nodes: GraphNode[], edges: Edge[] = [], sections: ViewContext['sections'] = []): ViewContext => ({ nodes, edges, sections, truncated: false });
const nodesOf = (qc: QueryClient, ws = 'ws', v = 'v1') => qc.getQueryData<ViewContext>(queryKeys.context(ws, v))?.nodes.map((n) => n.id);

describe('createNode', () => {
  it('inserts a placeholder at once and replaces it with the reply', async () => {
    const { qc, log, deps, run } = setup();
    qc.setQueryData(queryKeys.context('ws', 'v1'), ctx([node('a')]));
    qc.setQueryData<Shelf>(queryKeys.shelf('ws'), { favoriteFolders: [], favorites: [], recents: [node('old')], inbox: [] });
    const m = graphMutationDefs(qc, 'ws', 'v1', deps);
    const done = run(m.createNode, { viewId: 'v1', title: '새 노드', position: { x: 1, y: 2 } });
    const req = await nextRequest();
    expect(req.method).toBe('POST');
    expect(req.body).toEqual({ workspaceId: 'ws', viewId: 'v1', title: '새 노드', position: { x: 1, y: 2 } });
    const ids = nodesOf(qc)!;
    expect(ids).toHaveLength(2);
    expect(ids[1]).toMatch(/^temp-/);
    expect(log[0]).toBe(`select:${ids[1]}`);

    req.resolve(200, { node: node('real', { title: '새 노드' }) });
    await done;
    expect(nodesOf(qc)).toEqual(['a', 'real']);
    expect(log.at(-1)).toBe('select:real');
    expect(qc.getQueryData<Shelf>(queryKeys.shelf('ws'))!.recents.map((n) => n.id)).toEqual(['real', 'old']);
  });

  it('rolls the context back when the service refuses', async () => {
    const { qc, deps, run } = setup();
    qc.setQueryData(queryKeys.context('ws', 'v1'), ctx([node('a')]));
    const m = graphMutationDefs(qc, 'ws', 'v1', deps);
    const done = run(m.createNode, { viewId: 'v1', title: 'x' });
    (await nextRequest()).resolve(400, { error: '권한이 없습니다' });
    await expect(done).rejects.toThrow('권한이 없습니다');
    expect(nodesOf(qc)).toEqual(['a']);
  });

  it('shows the node once when a refetch brought it before the reply', async () => {
    const { qc, deps, run } = setup();
    qc.setQueryData(queryKeys.context('ws', 'v1'), ctx([node('a')]));
    const m = graphMutationDefs(qc, 'ws', 'v1', deps);
    const done = run(m.createNode, { id: 'uuid-1', viewId: 'v1', title: 'x' });
    const req = await nextRequest();
    // a sync refetch lands first, already holding the new node
    qc.setQueryData(queryKeys.context('ws', 'v1'), ctx([node('a'), node('uuid-1')]));
    req.resolve(200, { node: node('uuid-1', { title: 'x' }) });
    await done;
    expect(nodesOf(qc)).toEqual(['a', 'uuid-1']);
  });

  it('selects the placeholder then the real id when the view is not cached', async () => {
    const { qc, log, deps, run } = setup();
    const m = graphMutationDefs(qc, 'ws', 'v1', deps);
    const done = run(m.createNode, { viewId: 'v1', title: 'x' });
    const req = await nextRequest();
    expect(log[0]).toMatch(/^select:temp-/);
    req.resolve(200, { node: node('real') });
    await done;
    expect(log.at(-1)).toBe('select:real');
    expect(qc.getQueryData(queryKeys.context('ws', 'v1'))).toBeUndefined();
  });

  it('adds a sub-page to no view and refreshes the families', async () => {
    const { qc, log, deps, run } = setup();
    qc.setQueryData(queryKeys.context('ws', 'v1'), ctx([node('a')]));
    qc.setQueryData(queryKeys.nodeFamily('ws', 'a'), { node: node('a'), parent: null, ancestors: [], children: [] });
    const m = graphMutationDefs(qc, 'ws', 'v1', deps);
    const done = run(m.createNode, { viewId: 'v1', title: 'child', parentNodeId: 'a' });
    const req = await nextRequest();
    expect(req.body).toMatchObject({ parentNodeId: 'a' });
    expect(nodesOf(qc)).toEqual(['a']);
    req.resolve(200, { node: node('c', { parentNodeId: 'a' }) });
    await done;
    expect(nodesOf(qc)).toEqual(['a']);
    expect(log).toEqual([]);
    expect(qc.getQueryState(queryKeys.nodeFamily('ws', 'a'))?.isInvalidated).toBe(true);
  });
});

describe('updateNode', () => {
  it('writes title to context, family and shelf, and restores both on failure', async () => {
    const { qc, deps, run } = setup();
    qc.setQueryData(queryKeys.context('ws', 'v1'), ctx([node('a', { title: 'old' })]));
    qc.setQueryData<NodeFamily>(queryKeys.nodeFamily('ws', 'a'), { node: node('a', { title: 'old' }), parent: null, ancestors: [], children: [] });
    qc.setQueryData<Shelf>(queryKeys.shelf('ws'), { favoriteFolders: [], favorites: [node('a', { title: 'old' })], recents: [], inbox: [] });
    const m = graphMutationDefs(qc, 'ws', 'v1', deps);
    const done = run(m.updateNode, { nodeId: 'a', title: 'new' });
    const req = await nextRequest();
    expect(req.body).toEqual({ workspaceId: 'ws', viewId: 'v1', nodeId: 'a', title: 'new' });
    expect(qc.getQueryData<ViewContext>(queryKeys.context('ws', 'v1'))!.nodes[0].title).toBe('new');
    expect(qc.getQueryData<NodeFamily>(queryKeys.nodeFamily('ws', 'a'))!.node!.title).toBe('new');
    expect(qc.getQueryData<Shelf>(queryKeys.shelf('ws'))!.favorites[0].title).toBe('new');
    req.resolve(500, 'boom');
    await expect(done).rejects.toThrow('요청에 실패했습니다 (500)');
    expect(qc.getQueryData<ViewContext>(queryKeys.context('ws', 'v1'))!.nodes[0].title).toBe('old');
    expect(qc.getQueryData<NodeFamily>(queryKeys.nodeFamily('ws', 'a'))!.node!.title).toBe('old');
  });

  it('records a visit when renaming a node of the inbox', async () => {
    const { qc, log, deps, run } = setup();
    qc.setQueryData<Shelf>(queryKeys.shelf('ws'), { favoriteFolders: [], favorites: [], recents: [], inbox: [node('a')] });
    autoReply = () => [200, { node: node('a', { title: 't' }) }];
    await run(graphMutationDefs(qc, 'ws', 'v1', deps).updateNode, { nodeId: 'a', title: 't' });
    expect(log).toContain('visit:a');
  });
});

describe('removal and edges', () => {
  it('returns the route to its view when the open node is deleted, and to the workspace for the view node', async () => {
    for (const [route, want] of [
      [{ workspaceId: 'ws', viewId: 'v1', nodeId: 'a' }, 'replace:/w/ws/v1'],
      [{ workspaceId: 'ws', viewId: 'a' }, 'replace:/w/ws'],
    ] as const) {
      const { qc, log, deps, run } = setup(route);
      qc.setQueryData(queryKeys.context('ws', 'v1'), ctx([node('a'), node('b')], [edge('e1', 'a', 'b'), edge('e2', 'b', 'b')]));
      const done = run(graphMutationDefs(qc, 'ws', 'v1', deps).deleteNode, 'a');
      const req = await nextRequest();
      expect(req.body).toEqual({ workspaceId: 'ws', viewId: 'v1', nodeId: 'a' });
      const c = qc.getQueryData<ViewContext>(queryKeys.context('ws', 'v1'))!;
      expect(c.nodes.map((n) => n.id)).toEqual(['b']);
      expect(c.edges.map((e) => e.id)).toEqual(['e2']);
      req.resolve(200, {});
      await done;
      expect(log).toContain(want);
    }
  });

  it('archives without a view id', async () => {
    const { qc, deps, run } = setup();
    const done = run(graphMutationDefs(qc, 'ws', 'v1', deps).archiveNode, 'a');
    const req = await nextRequest();
    expect(req.body).toEqual({ workspaceId: 'ws', nodeId: 'a' });
    req.resolve(200, {});
    await done;
  });

  it('skips a second optimistic edge with the same ends and type, and reconciles the reply', async () => {
    const { qc, deps, run } = setup();
    qc.setQueryData(queryKeys.context('ws', 'v1'), ctx([node('a'), node('b')]));
    const m = graphMutationDefs(qc, 'ws', 'v1', deps);
    const first = run(m.createEdge, { fromNodeId: 'a', toNodeId: 'b' });
    const second = run(m.createEdge, { fromNodeId: 'a', toNodeId: 'b' });
    const r1 = await nextRequest();
    const r2 = await nextRequest();
    const edges = () => qc.getQueryData<ViewContext>(queryKeys.context('ws', 'v1'))!.edges;
    expect(edges()).toHaveLength(1);
    expect(edges()[0].id).toMatch(/^temp-.*-a-b$/);
    r1.resolve(200, { edge: edge('e1', 'a', 'b') });
    r2.resolve(200, { edge: edge('e1', 'a', 'b') });
    await Promise.all([first, second]);
    expect(edges().map((e) => e.id)).toEqual(['e1']);
  });

  it('waits for the operation given as after before sending', async () => {
    const { qc, deps, run } = setup();
    let release!: () => void;
    const after = new Promise<void>((r) => (release = r));
    const done = run(graphMutationDefs(qc, 'ws', 'v1', deps).createEdge, { fromNodeId: 'a', toNodeId: 'b', after });
    await new Promise((r) => setTimeout(r, 20));
    expect(pending).toHaveLength(0);
    release();
    (await nextRequest()).resolve(200, { edge: edge('e9', 'a', 'b') });
    await done;
  });
});

describe('sections', () => {
  const members = () =>
    ctx([node('in', { position: { x: 10, y: 10 } }), node('out', { position: { x: 0, y: 0 } }), node('floating')], [], [
      { id: 's1', title: 'S', x: 0, y: 0, w: 460, h: 320, memberIds: ['in', 'floating'] },
    ]);
  const positions = (qc: QueryClient) =>
    Object.fromEntries(qc.getQueryData<ViewContext>(queryKeys.context('ws', 'v1'))!.nodes.map((n) => [n.id, n.position ?? null]));

  it('moves member cards with the box', async () => {
    const { qc, run } = setup();
    qc.setQueryData(queryKeys.context('ws', 'v1'), members());
    autoReply = () => [200, {}];
    await run(sectionMutationDefs(qc, 'ws', 'v1').updateSectionBox, { sectionId: 's1', position: { x: 10, y: -5 }, size: { w: 460, h: 320 } });
    expect(positions(qc)).toEqual({ in: { x: 20, y: 5 }, out: { x: 0, y: 0 }, floating: null });
  });

  it('moves no card when resized', async () => {
    const { qc, run } = setup();
    qc.setQueryData(queryKeys.context('ws', 'v1'), members());
    autoReply = () => [200, {}];
    await run(sectionMutationDefs(qc, 'ws', 'v1').updateSectionBox, { sectionId: 's1', position: { x: 10, y: -5 }, size: { w: 500, h: 320 } });
    expect(positions(qc)).toEqual({ in: { x: 10, y: 10 }, out: { x: 0, y: 0 }, floating: null });
    expect(qc.getQueryData<ViewContext>(queryKeys.context('ws', 'v1'))!.sections[0]).toMatchObject({ x: 10, y: -5, w: 500 });
  });

  it('replaces the placeholder section with the reply', async () => {
    const { qc, run } = setup();
    qc.setQueryData(queryKeys.context('ws', 'v1'), ctx([]));
    const done = run(sectionMutationDefs(qc, 'ws', 'v1').createSection, { title: 'S', position: { x: 1, y: 2 }, size: { w: 3, h: 4 } });
    const req = await nextRequest();
    expect(qc.getQueryData<ViewContext>(queryKeys.context('ws', 'v1'))!.sections[0].id).toMatch(/^temp-sec-\d+-/);
    req.resolve(200, { section: { id: 'sec', title: 'S', x: 1, y: 2, w: 3, h: 4 } });
    await done;
    expect(qc.getQueryData<ViewContext>(queryKeys.context('ws', 'v1'))!.sections.map((s) => s.id)).toEqual(['sec']);
  });
});

describe('views', () => {
  const view = (id: string, name: string): View => ({
    id, workspaceId: 'ws', name, layout: 'board', filter: [], dateProp: null, visibleProps: [], calendarMode: 'month', fullTitle: false,
    colorProp: null, sortProp: null, sortDir: 'asc', membership: 'placed', graphMode: 'board', snap: false, isDefault: false,
  });

  it('keeps the old name while a blank rename is pending and takes the reply list', async () => {
    const { qc, run } = setup();
    qc.setQueryData(queryKeys.views('ws'), { views: [view('v1', '보드')] });
    const done = run(viewMutationDefs(qc, 'ws').updateView, { viewId: 'v1', name: '   ', snap: true });
    const req = await nextRequest();
    expect(qc.getQueryData<{ views: View[] }>(queryKeys.views('ws'))!.views[0]).toMatchObject({ name: '보드', snap: true });
    req.resolve(200, { views: [view('v1', '서버 이름')] });
    await done;
    expect(qc.getQueryData<{ views: View[] }>(queryKeys.views('ws'))!.views[0].name).toBe('서버 이름');
  });

  it('refreshes every context of the workspace when the filter changes', async () => {
    const { qc, run } = setup();
    qc.setQueryData(queryKeys.context('ws', 'v1'), ctx([]));
    qc.setQueryData(queryKeys.context('ws', 'v2'), ctx([]));
    autoReply = () => [200, {}];
    await run(viewMutationDefs(qc, 'ws').updateView, { viewId: 'v1', filter: [] });
    expect(qc.getQueryState(queryKeys.context('ws', 'v2'))?.isInvalidated).toBe(true);
    expect(qc.getQueryState(queryKeys.views('ws'))).toBeUndefined();
  });

  it('shows a view setting in the family and the list at once, and takes both back on failure', async () => {
    const { qc, run } = setup();
    const family: NodeFamily = { node: node('v1', { content: { snap: false, colorProp: '상태' } }), parent: null, ancestors: [], children: [] };
    qc.setQueryData(queryKeys.nodeFamily('ws', 'v1'), family);
    qc.setQueryData(queryKeys.views('ws'), { views: [view('v1', '보드')] });
    const done = run(viewMutationDefs(qc, 'ws').changeViewSetting, { viewId: 'v1', change: { snap: true } });
    const req = await nextRequest();
    expect(req.body).toEqual({ workspaceId: 'ws', viewId: 'v1', snap: true });
    expect(qc.getQueryData<NodeFamily>(queryKeys.nodeFamily('ws', 'v1'))!.node!.content).toEqual({ snap: true, colorProp: '상태' });
    expect(qc.getQueryData<{ views: View[] }>(queryKeys.views('ws'))!.views[0].snap).toBe(true);
    req.resolve(500, { error: 'down' });
    await expect(done).rejects.toThrow();
    expect(qc.getQueryData(queryKeys.nodeFamily('ws', 'v1'))).toEqual(family);
    expect(qc.getQueryData<{ views: View[] }>(queryKeys.views('ws'))!.views[0].snap).toBe(false);
  });

  it('refreshes the contexts after a filter setting is saved', async () => {
    const { qc, run } = setup();
    qc.setQueryData(queryKeys.context('ws', 'v1'), ctx([node('a')]));
    autoReply = () => [200, { views: [] }];
    await run(viewMutationDefs(qc, 'ws').changeViewSetting, { viewId: 'v1', change: { filter: [{ property: 'title', op: 'contains', value: 'a' }] } });
    expect(qc.getQueryState(queryKeys.context('ws', 'v1'))?.isInvalidated).toBe(true);
  });
});

describe('visit recorder', () => {
  it('sends one visit per 45 s and retries after a failure', async () => {
    const qc = new QueryClient();
    qc.setQueryData(queryKeys.context('ws', 'v1'), ctx([node('a')]));
    qc.setQueryData<Shelf>(queryKeys.shelf('ws'), { favoriteFolders: [], favorites: [], recents: [node('r')], inbox: [node('a')] });
    const t0 = Date.parse('2026-01-01T00:00:00Z');

    const first = recordVisit(qc, 'ws', 'a', t0);
    expect(recordVisit(qc, 'ws', 'a', t0 + 10_000)).toBeUndefined();
    expect(recordVisit(qc, 'ws', 'a', t0 + 44_999)).toBeUndefined();
    const req = await nextRequest();
    expect(req).toMatchObject({ method: 'POST', body: { nodeId: 'a' } });
    expect(pending).toHaveLength(0);
    const shelf = qc.getQueryData<Shelf>(queryKeys.shelf('ws'))!;
    expect(shelf.inbox).toEqual([]);
    expect(shelf.recents.map((n) => n.id)).toEqual(['a', 'r']);
    expect(qc.getQueryData<ViewContext>(queryKeys.context('ws', 'v1'))!.nodes[0].lastAccessedAt).toBe('2026-01-01T00:00:44.999Z');

    req.resolve(500, {});
    await first;
    const retry = recordVisit(qc, 'ws', 'a', t0 + 46_000);
    expect(retry).toBeDefined();
    (await nextRequest()).resolve(200, {});
    await retry;
    expect(recordVisit(qc, 'ws', 'a', t0 + 60_000)).toBeUndefined();
    expect(recordVisit(qc, 'ws', 'a', t0 + 91_000)).toBeDefined();
  });

  it('ignores temporary ids and empty ids', () => {
    const qc = new QueryClient();
    expect(recordVisit(qc, 'ws', 'temp-x', 0)).toBeUndefined();
    expect(recordVisit(qc, '', 'a', 0)).toBeUndefined();
    expect(pending).toHaveLength(0);
  });
});
