'use client';

import { keepPreviousData, useMutation, useQuery, useQueryClient, type QueryClient, type UseMutationResult } from '@tanstack/react-query';
import { useCallback, useMemo, useRef } from 'react';
import { fetchJson } from '../api';
import { queryKeys, STALE_TIME_MS } from '../queryKeys';
import { useAppParams, useAppRouter } from '../router';
import { useUIStore } from '../uiStore';
import type { NodeFamily, View, ViewContext } from '../node-model/types';
import { graphMutationDefs, sectionMutationDefs, viewMutationDefs, type GraphDeps, type MutationDef } from './mutations';
import { recordVisit } from './visits';

export function contextPath(ws: string, viewId?: string): string {
  const q = new URLSearchParams({ workspaceId: ws });
  if (viewId) q.set('viewId', viewId);
  return `/api/context?${q.toString()}`;
}

export async function fetchViewContext(ws: string, viewId?: string, signal?: AbortSignal): Promise<ViewContext> {
  const r = await fetchJson<Partial<ViewContext> | null>(contextPath(ws, viewId), { signal });
  return {
    nodes: Array.isArray(r?.nodes) ? r!.nodes : [],
    edges: Array.isArray(r?.edges) ? r!.edges : [],
    sections: Array.isArray(r?.sections) ? r!.sections : [],
    truncated: r?.truncated === true,
  };
}

export async function fetchNodeFamily(nodeId: string, signal?: AbortSignal): Promise<NodeFamily> {
  const r = await fetchJson<Partial<NodeFamily> | null>(`/api/nodes?nodeId=${encodeURIComponent(nodeId)}`, { signal });
  return {
    node: r?.node ?? null,
    parent: r?.parent ?? null,
    ancestors: Array.isArray(r?.ancestors) ? r!.ancestors : [],
    children: Array.isArray(r?.children) ? r!.children : [],
  };
}

export async function fetchViews(ws: string, signal?: AbortSignal): Promise<{ views: View[] }> {
  const r = await fetchJson<{ views?: View[] } | null>(`/api/views?workspaceId=${encodeURIComponent(ws)}`, { signal });
  return { views: Array.isArray(r?.views) ? r!.views : [] };
}

export function useViewContext(ws: string, viewId: string, options: { enabled?: boolean } = {}) {
  return useQuery({
    queryKey: queryKeys.context(ws, viewId),
    queryFn: ({ signal }) => fetchViewContext(ws, viewId, signal),
    enabled: !!ws && !!viewId && options.enabled !== false,
    placeholderData: keepPreviousData,
  });
}

export function useNodeFamily(ws: string, nodeId: string, options: { enabled?: boolean } = {}) {
  return useQuery({
    queryKey: queryKeys.nodeFamily(ws, nodeId),
    queryFn: ({ signal }) => fetchNodeFamily(nodeId, signal),
    enabled: !!ws && !!nodeId && options.enabled !== false,
  });
}

export function useViews(ws: string) {
  const q = useQuery({
    queryKey: queryKeys.views(ws),
    queryFn: ({ signal }) => fetchViews(ws, signal),
    enabled: !!ws,
  });
  const views = useMemo(() => q.data?.views ?? [], [q.data]);
  return { ...q, views };
}

export function usePrefetchers(ws: string) {
  const qc = useQueryClient();
  const router = useAppRouter();
  const prefetchViewContext = useCallback(
    (viewId: string) => {
      if (!ws || !viewId) return;
      void qc.prefetchQuery({
        queryKey: queryKeys.context(ws, viewId),
        queryFn: ({ signal }) => fetchViewContext(ws, viewId, signal),
        staleTime: STALE_TIME_MS,
      });
    },
    [qc, ws],
  );
  const prefetchNodeFamily = useCallback(
    (nodeId: string) => {
      if (!ws || !nodeId) return;
      void qc.prefetchQuery({
        queryKey: queryKeys.nodeFamily(ws, nodeId),
        queryFn: ({ signal }) => fetchNodeFamily(nodeId, signal),
        staleTime: STALE_TIME_MS,
      });
    },
    [qc, ws],
  );
  const prefetchNode = useCallback(
    (viewId: string, nodeId: string) => {
      if (!ws || !viewId || !nodeId) return;
      prefetchNodeFamily(nodeId);
      router.prefetch(`/w/${ws}/${viewId}/${nodeId}`);
    },
    [ws, prefetchNodeFamily, router],
  );
  return { prefetchViewContext, prefetchNodeFamily, prefetchNode };
}

export function useVisitRecorder(ws: string) {
  const qc = useQueryClient();
  return useCallback((nodeId: string) => void recordVisit(qc, ws, nodeId), [qc, ws]);
}

export function useShelfRefresh(ws: string) {
  const qc = useQueryClient();
  return useCallback(() => void qc.invalidateQueries({ queryKey: queryKeys.shelf(ws) }), [qc, ws]);
}

/* eslint-disable @typescript-eslint/no-explicit-any */
type Mutations<T extends Record<string, MutationDef<any, any, any>>> = {
  [K in keyof T]: T[K] extends MutationDef<infer V, infer D, infer C> ? UseMutationResult<D, Error, V, C> : never;
};

/** One mutation object per definition; the key set of a factory never changes. */
function useMutationSet<T extends Record<string, MutationDef<any, any, any>>>(defs: T): Mutations<T> {
  const out: Record<string, unknown> = {};
  for (const key of Object.keys(defs)) {
    // eslint-disable-next-line react-hooks/rules-of-hooks
    out[key] = useMutation(defs[key] as any);
  }
  return out as Mutations<T>;
}
/* eslint-enable @typescript-eslint/no-explicit-any */

function useGraphDeps(ws: string): GraphDeps {
  const params = useAppParams();
  const router = useAppRouter();
  const qc = useQueryClient();
  const paramsRef = useRef(params);
  paramsRef.current = params;
  const routerRef = useRef(router);
  routerRef.current = router;
  return useMemo<GraphDeps>(() => {
    const s = useUIStore.getState;
    return {
      selectNode: (id) => s().selectNode(id),
      selectEdge: (id) => s().selectEdge(id),
      clearSelection: () => s().clearSelection(),
      setPeek: (p) => s().setPeek(p),
      route: () => paramsRef.current,
      replace: (url) => routerRef.current.replace(url),
      recordVisit: (nodeId) => void recordVisit(qc, ws, nodeId),
    };
  }, [qc, ws]);
}

export function useGraphMutations(ws: string, viewId: string | undefined) {
  const qc = useQueryClient();
  const deps = useGraphDeps(ws);
  return useMutationSet(useMemo(() => graphMutationDefs(qc, ws, viewId, deps), [qc, ws, viewId, deps]));
}

export function useSectionMutations(ws: string, viewId: string | undefined) {
  const qc = useQueryClient();
  return useMutationSet(useMemo(() => sectionMutationDefs(qc, ws, viewId), [qc, ws, viewId]));
}

export function useViewMutations(ws: string) {
  const qc = useQueryClient();
  return useMutationSet(useMemo(() => viewMutationDefs(qc, ws), [qc, ws]));
}

export type { QueryClient };
