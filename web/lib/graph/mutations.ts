import type { QueryClient } from '@tanstack/react-query';
import { fetchJson, jsonBody } from '../api';
import { queryKeys, queryPrefixes } from '../queryKeys';
import { tempIds } from '../tempIds';
import { isSchemaNode, SECTION_DEFAULT_H, SECTION_DEFAULT_W } from '../node-model/system';
import type { Edge, GraphNode, NodeFamily, Position, PropertyEntry, Section, View, ViewContext } from '../node-model/types';
import type { Peek } from '../uiStore';
import {
  hasBodyText,
  inShelfInbox,
  mapEdge,
  mapNode,
  mapSection,
  mergeNode,
  patchFamily,
  promoteToRecents,
  renameInShelf,
  updateAllContexts,
  updateContext,
} from './cache';

/** What the data layer needs from the rest of the client (UI store, route, visits). */
export interface GraphDeps {
  selectNode: (id: string) => void;
  selectEdge: (id: string) => void;
  clearSelection: () => void;
  setPeek: (p: Peek) => void;
  route: () => { workspaceId?: string; viewId?: string; nodeId?: string };
  replace: (url: string) => void;
  recordVisit: (nodeId: string) => void;
  now?: () => Date;
}

export interface MutationDef<TVars, TData, TCtx> {
  mutationFn: (vars: TVars) => Promise<TData>;
  onMutate?: (vars: TVars) => Promise<TCtx> | TCtx;
  onError?: (err: unknown, vars: TVars, ctx: TCtx | undefined) => void;
  onSuccess?: (data: TData, vars: TVars, ctx: TCtx | undefined) => void;
}

function def<TVars, TData = unknown, TCtx = undefined>(d: MutationDef<TVars, TData, TCtx>): MutationDef<TVars, TData, TCtx> {
  return d;
}

type NodeReply = { node: GraphNode };
type EdgeReply = { edge: Edge };

const send = <T>(method: string, path: string, body: unknown) => fetchJson<T>(path, { method, ...jsonBody(body) });

export function graphMutationDefs(qc: QueryClient, ws: string, viewId: string | undefined, deps: GraphDeps) {
  const ctx = { workspaceId: ws, viewId };
  const view = viewId ?? '';
  const now = () => (deps.now ? deps.now() : new Date());
  const ctxKey = queryKeys.context(ws, view);

  const cancelContext = (v: string = view) => qc.cancelQueries({ queryKey: queryKeys.context(ws, v), exact: true });
  const cancelFamily = (nodeId: string) => qc.cancelQueries({ queryKey: queryKeys.nodeFamily(ws, nodeId), exact: true });
  const familySnapshot = (nodeId: string) => qc.getQueryData<NodeFamily>(queryKeys.nodeFamily(ws, nodeId));
  const invalidateContexts = () => qc.invalidateQueries({ queryKey: queryPrefixes.contexts(ws) });
  const invalidateFamilies = () => qc.invalidateQueries({ queryKey: queryPrefixes.families(ws) });

  /** Cancels the view's context fetch, snapshots it and writes the change. */
  async function optimisticView(change: (c: ViewContext) => ViewContext): Promise<ViewContext | undefined> {
    await cancelContext();
    const snapshot = qc.getQueryData<ViewContext>(ctxKey);
    if (snapshot) qc.setQueryData<ViewContext>(ctxKey, change(snapshot));
    return snapshot;
  }
  const restoreView = (snapshot: ViewContext | undefined) => {
    if (snapshot) qc.setQueryData(ctxKey, snapshot);
  };
  const restoreFamily = (nodeId: string, snapshot: NodeFamily | undefined) => {
    if (snapshot) qc.setQueryData(queryKeys.nodeFamily(ws, nodeId), snapshot);
  };
  const rollbackView = (_e: unknown, _v: unknown, snapshot: ViewContext | undefined) => restoreView(snapshot);

  type FamilyAndView = { family?: NodeFamily; view?: ViewContext };

  /** Patches the node's family and the view's context at once, keeping both snapshots. */
  async function editFamilyAndView(nodeId: string, familyFields: Partial<GraphNode>, viewFields: Partial<GraphNode>, between?: () => void): Promise<FamilyAndView> {
    await cancelFamily(nodeId);
    const family = familySnapshot(nodeId);
    patchFamily(qc, ws, nodeId, familyFields);
    between?.();
    const view = await optimisticView(mergeNode(nodeId, viewFields));
    return { family, view };
  }
  const restoreFamilyAndView = (nodeId: string, c: FamilyAndView | undefined) => {
    restoreView(c?.view);
    restoreFamily(nodeId, c?.family);
  };

  /** Fields shown the same in every context and the family (icon, pin). */
  function patchEverywhere(nodeId: string, fields: Partial<GraphNode>) {
    patchFamily(qc, ws, nodeId, fields);
    updateAllContexts(qc, ws, mergeNode(nodeId, fields));
  }

  const patchNodeRequest = (nodeId: string, fields: Record<string, unknown>) => send<NodeReply>('PATCH', '/api/nodes', { ...ctx, nodeId, ...fields });

  /** Puts a node at the end of a view's context, dropping older copies of it. */
  const appendToContext = (viewId: string, node: GraphNode, alsoDrop?: string) =>
    updateContext(qc, ws, viewId, (c) => ({ ...c, nodes: [...c.nodes.filter((n) => n.id !== alsoDrop && n.id !== node.id), node] }));

  const replaceEdgeFromReply = (reply: EdgeReply | undefined, edgeId: string) => {
    if (reply?.edge) updateContext(qc, ws, view, mapEdge(edgeId, () => reply.edge));
    deps.selectEdge(reply?.edge?.id ?? edgeId);
  };

  const afterRemoval = (nodeId: string) => {
    deps.clearSelection();
    leaveRemovedNode(nodeId);
    void invalidateContexts();
    void invalidateFamilies();
  };

  function leaveRemovedNode(nodeId: string) {
    const r = deps.route();
    if (r.workspaceId !== ws) return;
    if (r.viewId === nodeId) {
      deps.setPeek({ nodeId: null, full: false });
      deps.replace(`/w/${ws}`);
    } else if (r.nodeId === nodeId) {
      deps.setPeek({ nodeId: null, full: false });
      deps.replace(r.viewId ? `/w/${ws}/${r.viewId}` : `/w/${ws}`);
    }
  }

  function addToRecents(node: GraphNode) {
    if (node.id.startsWith('temp-') || isSchemaNode(node)) return;
    promoteToRecents(qc, ws, node);
  }

  return {
    createNode: def<
      {
        id?: string;
        viewId?: string | null;
        title: string;
        properties?: PropertyEntry[];
        position?: Position;
        parentNodeId?: string;
        body?: string | null;
        content?: Record<string, unknown> | null;
        importFileName?: string;
      },
      NodeReply,
      { placeholderId?: string; snapshot?: ViewContext }
    >({
      mutationFn: (v) =>
        send<NodeReply>('POST', '/api/nodes', {
          ...ctx,
          viewId: v.viewId ?? null,
          ...(v.id ? { id: v.id } : {}),
          title: v.title,
          ...(v.properties ? { properties: v.properties } : {}),
          position: v.position,
          ...(v.parentNodeId ? { parentNodeId: v.parentNodeId } : {}),
          body: v.body,
          importFileName: v.importFileName,
        }),
      onMutate: async (v) => {
        if (v.parentNodeId) return {};
        const t = now().toISOString();
        const placeholder: GraphNode = {
          id: v.id ?? tempIds.node(now()),
          title: v.title,
          parentNodeId: null,
          status: 'approved',
          confidence: 1,
          properties: v.properties ?? [],
          position: v.position,
          source: {},
          body: v.body ?? null,
          hasBody: hasBodyText(v.body),
          content: v.content ?? null,
          icon: null,
          isFavorite: false,
          favoritedAt: null,
          lastAccessedAt: t,
          createdAt: t,
          updatedAt: t,
        };
        deps.selectNode(placeholder.id);
        let snapshot: ViewContext | undefined;
        if (v.viewId) {
          await cancelContext(v.viewId);
          snapshot = qc.getQueryData<ViewContext>(queryKeys.context(ws, v.viewId));
          updateContext(qc, ws, v.viewId, (c) => ({ ...c, nodes: [...c.nodes, placeholder] }));
        }
        return { placeholderId: placeholder.id, snapshot };
      },
      onError: (_e, v, c) => {
        if (v.viewId && c?.snapshot) qc.setQueryData(queryKeys.context(ws, v.viewId), c.snapshot);
      },
      onSuccess: (reply, v, c) => {
        if (v.parentNodeId) {
          void invalidateFamilies();
          return;
        }
        const node = reply?.node;
        if (!node) return;
        if (v.viewId) appendToContext(v.viewId, node, c?.placeholderId);
        addToRecents(node);
        deps.selectNode(node.id);
      },
    }),

    updateNode: def<{ nodeId: string; title?: string; properties?: PropertyEntry[] }, NodeReply, FamilyAndView>({
      mutationFn: (v) =>
        patchNodeRequest(v.nodeId, {
          ...(v.title !== undefined ? { title: v.title } : {}),
          ...(v.properties !== undefined ? { properties: v.properties } : {}),
        }),
      onMutate: (v) => {
        deps.selectNode(v.nodeId);
        const fields: Partial<GraphNode> = {};
        if (v.title !== undefined) fields.title = v.title;
        if (v.properties !== undefined) fields.properties = v.properties;
        return editFamilyAndView(v.nodeId, fields, fields, () => {
          if (v.title === undefined) return;
          renameInShelf(qc, ws, v.nodeId, v.title);
          if (inShelfInbox(qc, ws, v.nodeId)) deps.recordVisit(v.nodeId);
        });
      },
      onError: (_e, v, c) => restoreFamilyAndView(v.nodeId, c),
      onSuccess: (reply, v) => {
        const node = reply?.node;
        if (!node) return;
        const fields = { title: node.title, properties: node.properties, updatedAt: node.updatedAt };
        updateContext(qc, ws, view, mergeNode(v.nodeId, fields));
        patchFamily(qc, ws, v.nodeId, fields);
        renameInShelf(qc, ws, v.nodeId, node.title);
        if (node.parentNodeId) {
          qc.setQueryData<NodeFamily>(queryKeys.nodeFamily(ws, node.parentNodeId), (old) =>
            old && Array.isArray(old.children)
              ? { ...old, children: old.children.map((ch) => (ch.id === v.nodeId ? { ...ch, ...fields } : ch)) }
              : old,
          );
        }
        deps.selectNode(v.nodeId);
      },
    }),

    moveNode: def<{ nodeId: string; position: Position; width?: number | null; height?: number | null }, NodeReply>({
      mutationFn: (v) =>
        patchNodeRequest(v.nodeId, {
          position: v.position,
          ...('width' in v ? { width: v.width } : {}),
          ...('height' in v ? { height: v.height } : {}),
        }),
      onMutate: async (v) => {
        if (!('width' in v) && !('height' in v)) return undefined;
        await cancelContext();
        const sizes: Partial<GraphNode> = {};
        if ('width' in v) sizes.cardWidth = v.width ?? null;
        if ('height' in v) sizes.cardHeight = v.height ?? null;
        updateContext(qc, ws, view, mergeNode(v.nodeId, sizes));
        return undefined;
      },
      onSuccess: (reply, v) => {
        const node = reply?.node;
        if (!node) return;
        const fields: Partial<GraphNode> = {};
        if (node.position) fields.position = node.position;
        if ('width' in v) fields.cardWidth = node.cardWidth ?? null;
        if ('height' in v) fields.cardHeight = node.cardHeight ?? null;
        updateContext(qc, ws, view, mergeNode(v.nodeId, fields));
      },
    }),

    placeNode: def<{ nodeId: string; position: Position }, NodeReply>({
      mutationFn: (v) => patchNodeRequest(v.nodeId, { position: v.position }),
      onSuccess: (reply, v) => {
        updateContext(qc, ws, view, (c) => {
          if (c.nodes.some((n) => n.id === v.nodeId)) return mergeNode(v.nodeId, { position: v.position })(c);
          const node = reply?.node;
          if (!node || node.parentNodeId) return c;
          return { ...c, nodes: [...c.nodes, { ...node, position: v.position }] };
        });
        void qc.invalidateQueries({ queryKey: ctxKey });
      },
    }),

    reparentNode: def<{ nodeId: string; parentNodeId: string | null }, NodeReply>({
      mutationFn: (v) => patchNodeRequest(v.nodeId, { parentNodeId: v.parentNodeId }),
      onSuccess: () => {
        void invalidateContexts();
        void invalidateFamilies();
      },
    }),

    saveNodeBody: def<{ nodeId: string; body: string }, NodeReply, FamilyAndView>({
      mutationFn: (v) => patchNodeRequest(v.nodeId, { body: v.body }),
      onMutate: (v) => editFamilyAndView(v.nodeId, { body: v.body }, { body: v.body, hasBody: hasBodyText(v.body) }),
      onError: (_e, v, c) => restoreFamilyAndView(v.nodeId, c),
      onSuccess: (reply, v) => {
        const node = reply?.node;
        if (!node) return;
        patchFamily(qc, ws, v.nodeId, { body: node.body, updatedAt: node.updatedAt });
        updateContext(qc, ws, view, mergeNode(v.nodeId, { body: node.body, hasBody: hasBodyText(node.body) }));
      },
    }),

    saveNodeContent: def<{ nodeId: string; content: Record<string, unknown> | null }, NodeReply, FamilyAndView>({
      mutationFn: (v) => patchNodeRequest(v.nodeId, { content: v.content }),
      onMutate: (v) => editFamilyAndView(v.nodeId, { content: v.content }, { content: v.content }),
      onError: (_e, v, c) => restoreFamilyAndView(v.nodeId, c),
      onSuccess: (reply, v) => {
        const node = reply?.node;
        if (!node) return;
        patchFamily(qc, ws, v.nodeId, { content: node.content, updatedAt: node.updatedAt });
        updateContext(qc, ws, view, mergeNode(v.nodeId, { content: node.content }));
      },
    }),

    setIcon: def<{ nodeId: string; icon: string | null }, NodeReply>({
      mutationFn: (v) => patchNodeRequest(v.nodeId, { icon: v.icon }),
      onMutate: async (v) => {
        await cancelFamily(v.nodeId);
        patchEverywhere(v.nodeId, { icon: v.icon });
        return undefined;
      },
      onError: () => void invalidateContexts(),
      onSuccess: (reply, v) => {
        const node = reply?.node;
        if (node) patchEverywhere(v.nodeId, { icon: node.icon, updatedAt: node.updatedAt });
      },
    }),

    toggleFavorite: def<{ nodeId: string; isFavorite: boolean }, NodeReply>({
      mutationFn: (v) => patchNodeRequest(v.nodeId, { isFavorite: v.isFavorite }),
      onMutate: async (v) => {
        await cancelFamily(v.nodeId);
        patchEverywhere(v.nodeId, { isFavorite: v.isFavorite, favoritedAt: v.isFavorite ? now().toISOString() : null });
        return undefined;
      },
      onError: () => void invalidateContexts(),
      onSuccess: (reply, v) => {
        const node = reply?.node;
        if (node) patchEverywhere(v.nodeId, { isFavorite: node.isFavorite, favoritedAt: node.favoritedAt });
        void qc.invalidateQueries({ queryKey: queryKeys.shelf(ws) });
      },
    }),

    deleteNode: def<string, unknown, ViewContext | undefined>({
      mutationFn: (nodeId) => send('DELETE', '/api/nodes', { ...ctx, nodeId }),
      onMutate: (nodeId) => {
        deps.clearSelection();
        return optimisticView((c) => ({
          ...c,
          nodes: c.nodes.filter((n) => n.id !== nodeId),
          edges: c.edges.filter((e) => e.fromNodeId !== nodeId && e.toNodeId !== nodeId),
        }));
      },
      onError: rollbackView,
      onSuccess: (_r, nodeId) => afterRemoval(nodeId),
    }),

    duplicateNode: def<{ nodeId: string; viewId?: string | null; position?: Position }, NodeReply>({
      mutationFn: (v) =>
        send<NodeReply>('POST', '/api/nodes', {
          workspaceId: ws,
          viewId: v.viewId ?? null,
          duplicateFrom: v.nodeId,
          ...(v.position ? { position: v.position } : {}),
        }),
      onSuccess: (reply, v) => {
        const node = reply?.node;
        if (v.viewId && node) appendToContext(v.viewId, node);
        void invalidateContexts();
      },
    }),

    archiveNode: def<string, unknown>({
      mutationFn: (nodeId) => send('DELETE', '/api/nodes', { workspaceId: ws, nodeId }),
      onSuccess: (_r, nodeId) => afterRemoval(nodeId),
    }),

    createEdge: def<
      { fromNodeId: string; toNodeId: string; typeName?: string; after?: Promise<unknown> },
      EdgeReply,
      ViewContext | undefined
    >({
      mutationFn: async (v) => {
        if (v.after) await v.after.catch(() => undefined);
        return send<EdgeReply>('POST', '/api/edges', {
          ...ctx,
          fromNodeId: v.fromNodeId,
          toNodeId: v.toNodeId,
          ...(v.typeName ? { typeName: v.typeName } : {}),
        });
      },
      onMutate: (v) => {
        const t = now();
        const typeName = v.typeName || 'related_to';
        const placeholder: Edge = {
          id: tempIds.edge(v.fromNodeId, v.toNodeId, t),
          typeName,
          fromNodeId: v.fromNodeId,
          toNodeId: v.toNodeId,
          status: 'approved',
          confidence: 1,
          properties: {},
          source: {},
          createdAt: t.toISOString(),
          updatedAt: t.toISOString(),
        };
        return optimisticView((c) =>
          c.edges.some((e) => e.fromNodeId === v.fromNodeId && e.toNodeId === v.toNodeId && e.typeName === typeName)
            ? c
            : { ...c, edges: [...c.edges, placeholder] },
        );
      },
      onError: rollbackView,
      onSuccess: (reply) => {
        const edge = reply?.edge;
        if (!edge) return;
        updateContext(qc, ws, view, (c) => ({
          ...c,
          edges: [
            ...c.edges.filter(
              (e) =>
                e.id !== edge.id &&
                !(e.id.startsWith('temp-') && e.fromNodeId === edge.fromNodeId && e.toNodeId === edge.toNodeId && e.typeName === edge.typeName),
            ),
            edge,
          ],
        }));
      },
    }),

    reconnectEdge: def<{ edgeId: string; end: 'from' | 'to'; nodeId: string }, EdgeReply, ViewContext | undefined>({
      mutationFn: (v) => send<EdgeReply>('PATCH', '/api/edges', { ...ctx, edgeId: v.edgeId, end: v.end, nodeId: v.nodeId }),
      onMutate: (v) => {
        deps.selectEdge(v.edgeId);
        return optimisticView(mapEdge(v.edgeId, (e) => (v.end === 'from' ? { ...e, fromNodeId: v.nodeId } : { ...e, toNodeId: v.nodeId })));
      },
      onError: rollbackView,
      onSuccess: (reply, v) => replaceEdgeFromReply(reply, v.edgeId),
    }),

    updateEdge: def<
      { edgeId: string; reverse?: boolean; properties?: Record<string, unknown>; typeName?: string },
      EdgeReply,
      ViewContext | undefined
    >({
      mutationFn: (v) =>
        send<EdgeReply>('PATCH', '/api/edges', {
          ...ctx,
          edgeId: v.edgeId,
          ...(v.reverse ? { reverse: true } : {}),
          ...(v.properties ? { properties: v.properties } : {}),
          ...(v.typeName !== undefined ? { typeName: v.typeName } : {}),
        }),
      onMutate: (v) => {
        deps.selectEdge(v.edgeId);
        return optimisticView(
          mapEdge(v.edgeId, (e) => {
            let out = e;
            if (v.reverse) out = { ...out, fromNodeId: e.toNodeId, toNodeId: e.fromNodeId };
            if (v.properties) out = { ...out, properties: { ...(out.properties ?? {}), ...v.properties } };
            if (typeof v.typeName === 'string' && v.typeName.trim() !== '') out = { ...out, typeName: v.typeName.trim() };
            return out;
          }),
        );
      },
      onError: rollbackView,
      onSuccess: (reply, v) => replaceEdgeFromReply(reply, v.edgeId),
    }),

    deleteEdge: def<string, unknown, ViewContext | undefined>({
      mutationFn: (edgeId) => send('DELETE', '/api/edges', { ...ctx, edgeId }),
      onMutate: (edgeId) => {
        deps.clearSelection();
        return optimisticView((c) => ({ ...c, edges: c.edges.filter((e) => e.id !== edgeId) }));
      },
      onError: rollbackView,
      onSuccess: () => deps.clearSelection(),
    }),
  };
}

export function sectionMutationDefs(qc: QueryClient, ws: string, viewId: string | undefined, now: () => number = Date.now) {
  const ctx = { workspaceId: ws, viewId };
  const view = viewId ?? '';
  const ctxKey = queryKeys.context(ws, view);
  const refreshView = () => void qc.invalidateQueries({ queryKey: ctxKey });
  const refreshAll = () => void qc.invalidateQueries({ queryKey: queryPrefixes.contexts(ws) });
  const edit = async (fn: (c: ViewContext) => ViewContext) => {
    await qc.cancelQueries({ queryKey: ctxKey, exact: true });
    updateContext(qc, ws, view, fn);
  };
  type Size = { w: number; h: number };

  return {
    createSection: def<{ title: string; position: Position; size: Size }, { section: Section }, { placeholderId: string }>({
      mutationFn: (v) => send('POST', '/api/sections', { ...ctx, title: v.title, position: v.position, size: v.size }),
      onMutate: async (v) => {
        const placeholder: Section = { id: tempIds.section(now()), title: v.title, x: v.position.x, y: v.position.y, w: v.size.w, h: v.size.h };
        await edit((c) => ({ ...c, sections: [...c.sections, placeholder] }));
        return { placeholderId: placeholder.id };
      },
      onError: refreshView,
      onSuccess: (reply, _v, c) => {
        const section = reply?.section;
        if (!section) return;
        updateContext(qc, ws, view, (cx) => ({
          ...cx,
          sections: [...cx.sections.filter((s) => s.id !== c?.placeholderId && s.id !== section.id), section],
        }));
      },
    }),

    updateSectionBox: def<{ sectionId: string; position: Position; size: Size }, unknown>({
      mutationFn: (v) => send('PATCH', '/api/sections', { ...ctx, sectionId: v.sectionId, position: v.position, size: v.size }),
      onMutate: async (v) => {
        await edit((c) => {
          const old = c.sections.find((s) => s.id === v.sectionId);
          if (!old) return c;
          const next = mapSection(v.sectionId, (s) => ({ ...s, x: v.position.x, y: v.position.y, w: v.size.w, h: v.size.h }))(c);
          const dx = v.position.x - old.x;
          const dy = v.position.y - old.y;
          const resized = v.size.w !== old.w || v.size.h !== old.h;
          if (resized || (dx === 0 && dy === 0)) return next;
          const members = new Set(old.memberIds ?? []);
          return {
            ...next,
            nodes: next.nodes.map((n) =>
              members.has(n.id) && n.position ? { ...n, position: { x: n.position.x + dx, y: n.position.y + dy } } : n,
            ),
          };
        });
        return undefined;
      },
      onError: refreshView,
    }),

    renameSection: def<{ sectionId: string; title: string }, unknown>({
      mutationFn: (v) => send('PATCH', '/api/sections', { workspaceId: ws, sectionId: v.sectionId, title: v.title }),
      onMutate: async (v) => {
        await edit(mapSection(v.sectionId, (s) => ({ ...s, title: v.title })));
        return undefined;
      },
      onError: refreshView,
      onSuccess: refreshAll,
    }),

    deleteSection: def<string, unknown>({
      mutationFn: (sectionId) => send('DELETE', '/api/sections', { ...ctx, sectionId }),
      onMutate: async (sectionId) => {
        await edit((c) => ({ ...c, sections: c.sections.filter((s) => s.id !== sectionId) }));
        return undefined;
      },
      onError: refreshView,
      onSuccess: refreshAll,
    }),

    setNodeSections: def<{ nodeId: string; position: Position; boardSectionIds: string[]; insideSectionIds: string[] }, unknown>({
      mutationFn: (v) => send('PATCH', '/api/sections', { ...ctx, ...v }),
      onMutate: async (v) => {
        await edit(mapNode(v.nodeId, (n) => ({ ...n, position: v.position })));
        return undefined;
      },
      onError: refreshView,
      onSuccess: refreshView,
    }),

    expandSection: def<{ sectionId: string; position: Position }, unknown>({
      mutationFn: (v) =>
        send('PATCH', '/api/sections', {
          ...ctx,
          sectionId: v.sectionId,
          position: v.position,
          size: { w: SECTION_DEFAULT_W, h: SECTION_DEFAULT_H },
        }),
      onSuccess: refreshView,
    }),

    collapseSection: def<string, unknown>({
      mutationFn: (sectionId) => send('PATCH', '/api/sections', { ...ctx, sectionId, collapse: true }),
      onMutate: async (sectionId) => {
        await edit((c) => ({ ...c, sections: c.sections.filter((s) => s.id !== sectionId) }));
        return undefined;
      },
      onError: refreshView,
      onSuccess: refreshView,
    }),
  };
}

export type ViewPatch = Partial<
  Pick<View, 'name' | 'layout' | 'filter' | 'dateProp' | 'visibleProps' | 'calendarMode' | 'fullTitle' | 'graphMode' | 'snap' | 'colorProp' | 'sortProp' | 'sortDir'>
> & { viewId: string };

/** The view settings a view page changes from its options menu. */
export type ViewSettingChange = Partial<Pick<View, 'filter' | 'dateProp' | 'visibleProps' | 'fullTitle' | 'snap' | 'colorProp' | 'sortProp' | 'sortDir'>>;

export function viewMutationDefs(qc: QueryClient, ws: string) {
  const key = queryKeys.views(ws);
  const updateView = def<ViewPatch, { views?: View[] }, { views: View[] } | undefined>({
    mutationFn: ({ viewId, ...fields }) => send('PATCH', '/api/views', { workspaceId: ws, viewId, ...fields }),
    onMutate: async ({ viewId, ...fields }) => {
      await qc.cancelQueries({ queryKey: key, exact: true });
      const snapshot = qc.getQueryData<{ views: View[] }>(key);
      if (snapshot && Array.isArray(snapshot.views)) {
        const patch: Partial<View> = { ...fields };
        delete patch.name;
        if (typeof fields.name === 'string' && fields.name.trim() !== '') patch.name = fields.name.trim();
        qc.setQueryData(key, { ...snapshot, views: snapshot.views.map((vw) => (vw.id === viewId ? { ...vw, ...patch } : vw)) });
      }
      return snapshot;
    },
    onError: (_e, _v, snapshot) => {
      if (snapshot) qc.setQueryData(key, snapshot);
    },
    onSuccess: (reply, v) => {
      if (reply && Array.isArray(reply.views)) qc.setQueryData(key, { views: reply.views });
      else void qc.invalidateQueries({ queryKey: key });
      if ('filter' in v) void qc.invalidateQueries({ queryKey: queryPrefixes.contexts(ws) });
    },
  });

  type SettingCtx = { views?: { views: View[] }; family?: NodeFamily };
  /**
   * A view page's setting: merged at once into the view node's content in its cached family
   * (so the page shows it before the service answers), then saved as a view update.
   */
  const changeViewSetting = def<{ viewId: string; change: ViewSettingChange }, { views?: View[] }, SettingCtx>({
    mutationFn: ({ viewId, change }) => updateView.mutationFn({ viewId, ...change }),
    onMutate: async ({ viewId, change }) => {
      const familyKey = queryKeys.nodeFamily(ws, viewId);
      await qc.cancelQueries({ queryKey: familyKey, exact: true });
      const family = qc.getQueryData<NodeFamily>(familyKey);
      if (family?.node) qc.setQueryData<NodeFamily>(familyKey, { ...family, node: { ...family.node, content: { ...(family.node.content ?? {}), ...change } } });
      const views = await updateView.onMutate!({ viewId, ...change });
      return { views, family };
    },
    onError: (e, { viewId, change }, c) => {
      updateView.onError!(e, { viewId, ...change }, c?.views);
      if (c?.family) qc.setQueryData(queryKeys.nodeFamily(ws, viewId), c.family);
    },
    onSuccess: (reply, { viewId, change }) => updateView.onSuccess!(reply, { viewId, ...change }, undefined),
  });

  return { updateView, changeViewSetting };
}
