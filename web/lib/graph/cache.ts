import type { QueryClient } from '@tanstack/react-query';
import { queryKeys, queryPrefixes } from '../queryKeys';
import type { Edge, GraphNode, NodeFamily, Section, Shelf, ViewContext } from '../node-model/types';

// Small cache edits shared by the data hooks. Each one leaves an absent entry absent.

export function updateContext(qc: QueryClient, ws: string, view: string, fn: (c: ViewContext) => ViewContext): void {
  qc.setQueryData<ViewContext>(queryKeys.context(ws, view), (old) => (old ? fn(old) : old));
}

export function updateAllContexts(qc: QueryClient, ws: string, fn: (c: ViewContext) => ViewContext): void {
  qc.setQueriesData<ViewContext>({ queryKey: queryPrefixes.contexts(ws) }, (old) => (old && Array.isArray(old.nodes) ? fn(old) : old));
}

export const mapNode =
  (id: string, fn: (n: GraphNode) => GraphNode) =>
  (c: ViewContext): ViewContext => ({ ...c, nodes: c.nodes.map((n) => (n.id === id ? fn(n) : n)) });

export const mergeNode = (id: string, fields: Partial<GraphNode>) => mapNode(id, (n) => ({ ...n, ...fields }));

export const mapEdge =
  (id: string, fn: (e: Edge) => Edge) =>
  (c: ViewContext): ViewContext => ({ ...c, edges: c.edges.map((e) => (e.id === id ? fn(e) : e)) });

export const mapSection =
  (id: string, fn: (s: Section) => Section) =>
  (c: ViewContext): ViewContext => ({ ...c, sections: c.sections.map((s) => (s.id === id ? fn(s) : s)) });

export function patchFamily(qc: QueryClient, ws: string, nodeId: string, fields: Partial<GraphNode>): void {
  qc.setQueryData<NodeFamily>(queryKeys.nodeFamily(ws, nodeId), (old) =>
    old && old.node ? { ...old, node: { ...old.node, ...fields } } : old,
  );
}

export function renameInShelf(qc: QueryClient, ws: string, nodeId: string, title: string): void {
  const rename = (list: GraphNode[] | undefined) =>
    Array.isArray(list) ? list.map((n) => (n.id === nodeId ? { ...n, title } : n)) : list;
  qc.setQueryData<Shelf>(queryKeys.shelf(ws), (old) =>
    old
      ? {
          ...old,
          favoriteFolders: Array.isArray(old.favoriteFolders)
            ? old.favoriteFolders.map((f) => ({ ...f, nodes: rename(f.nodes) ?? f.nodes }))
            : old.favoriteFolders,
          favorites: rename(old.favorites) as GraphNode[],
          recents: rename(old.recents) as GraphNode[],
          inbox: rename(old.inbox) as GraphNode[],
        }
      : old,
  );
}

export function inShelfInbox(qc: QueryClient, ws: string, nodeId: string): boolean {
  const shelf = qc.getQueryData<Shelf>(queryKeys.shelf(ws));
  return Array.isArray(shelf?.inbox) && shelf!.inbox.some((n) => n.id === nodeId);
}

/** Moves a node to the front of the recent list and out of the inbox. */
export function promoteToRecents(qc: QueryClient, ws: string, node: GraphNode): void {
  qc.setQueryData<Shelf>(queryKeys.shelf(ws), (old) =>
    old
      ? {
          ...old,
          inbox: (old.inbox ?? []).filter((n) => n.id !== node.id),
          recents: [node, ...(old.recents ?? []).filter((n) => n.id !== node.id)],
        }
      : old,
  );
}

export function hasBodyText(body: string | null | undefined): boolean {
  return typeof body === 'string' && /\S/.test(body);
}
