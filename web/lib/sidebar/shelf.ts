'use client';

import { useMutation, useQueryClient, type QueryClient } from '@tanstack/react-query';
import { useMemo } from 'react';
import { fetchJson, jsonBody } from '../api';
import { queryKeys } from '../queryKeys';
import type { Shelf } from '../node-model/types';
import { applyReorder, deleteFolder, moveNodeIntoFolder, updateFolder, type PinItem } from './pins';

type ShelfReply = Partial<Shelf> & { folder?: { id: string; name: string } };

/** Shelf changes: each cancels the shelf fetch, edits the cache, restores it on failure and refetches when settled. */
export function shelfMutationDefs(qc: QueryClient, ws: string) {
  const key = queryKeys.shelf(ws);
  const send = (method: string, body: Record<string, unknown>) => fetchJson<ShelfReply>('/api/shelf', { method, ...jsonBody({ workspaceId: ws, ...body }) });
  function optimistic<V>(method: string, body: (v: V) => Record<string, unknown>, change: (s: Shelf, v: V) => Shelf) {
    return {
      mutationFn: (v: V) => send(method, body(v)),
      onMutate: async (v: V) => {
        await qc.cancelQueries({ queryKey: key, exact: true });
        const snapshot = qc.getQueryData<Shelf>(key);
        if (snapshot) qc.setQueryData<Shelf>(key, change(snapshot, v));
        return { snapshot };
      },
      onError: (_e: Error, _v: V, c: { snapshot?: Shelf } | undefined) => {
        if (c?.snapshot) qc.setQueryData(key, c.snapshot);
      },
      onSettled: () => qc.invalidateQueries({ queryKey: key }),
    };
  }
  return {
    createFolder: {
      mutationFn: (name: string) => send('POST', { name }),
      onSuccess: () => qc.invalidateQueries({ queryKey: key }),
    },
    updateFolder: optimistic<{ folderId: string; name?: string; collapsed?: boolean }>(
      'PATCH',
      (v) => v,
      (s, { folderId, ...fields }) => updateFolder(s, folderId, fields),
    ),
    moveNodeToFolder: optimistic<{ nodeId: string; folderId: string }>('PATCH', (v) => v, (s, v) => moveNodeIntoFolder(s, v.nodeId, v.folderId)),
    reorder: optimistic<{ folderId: string | null; items: PinItem[] }>(
      'PATCH',
      (v) => ({ folderId: v.folderId, items: v.items.map((i) => ({ kind: i.kind, id: i.id })) }),
      (s, v) => applyReorder(s, v.folderId, v.items),
    ),
    deleteFolder: optimistic<{ folderId: string }>('DELETE', (v) => v, (s, v) => deleteFolder(s, v.folderId)),
  };
}

export function useShelfMutations(ws: string) {
  const qc = useQueryClient();
  const defs = useMemo(() => shelfMutationDefs(qc, ws), [qc, ws]);
  return {
    createFolder: useMutation(defs.createFolder),
    updateFolder: useMutation(defs.updateFolder),
    moveNodeToFolder: useMutation(defs.moveNodeToFolder),
    reorder: useMutation(defs.reorder),
    deleteFolder: useMutation(defs.deleteFolder),
  };
}
