'use client';

import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { fetchJson, jsonBody } from './api';
import { queryKeys } from './queryKeys';
import { useAppRouter } from './router';
import type { Shelf, Workspace } from './node-model/types';
import { getSupabaseBrowser } from './supabase';

type WorkspacesReply = { workspaces?: Workspace[]; workspace?: Workspace };

const list = (r: WorkspacesReply | null) => (Array.isArray(r?.workspaces) ? r!.workspaces : []);

export function useWorkspaces() {
  return useQuery({
    queryKey: queryKeys.workspaces(),
    queryFn: async ({ signal }) => list(await fetchJson<WorkspacesReply>('/api/workspaces', { signal })),
  });
}

export function useCreateWorkspace() {
  const qc = useQueryClient();
  const router = useAppRouter();
  return useMutation({
    mutationFn: (name: string) => fetchJson<WorkspacesReply>('/api/workspaces', { method: 'POST', ...jsonBody({ name }) }),
    onSuccess: (reply) => {
      qc.setQueryData(queryKeys.workspaces(), list(reply));
      if (reply?.workspace?.id) router.push(`/w/${reply.workspace.id}`);
    },
  });
}

export function useRenameWorkspace() {
  const qc = useQueryClient();
  return useMutation({
    mutationFn: (v: { workspaceId: string; name: string }) =>
      fetchJson<WorkspacesReply>('/api/workspaces', { method: 'PATCH', ...jsonBody(v) }),
    onSuccess: (reply) => qc.setQueryData(queryKeys.workspaces(), list(reply)),
  });
}

export function useDeleteWorkspace() {
  const qc = useQueryClient();
  return useMutation({
    mutationFn: (workspaceId: string) =>
      fetchJson<WorkspacesReply>('/api/workspaces', { method: 'DELETE', ...jsonBody({ workspaceId }) }),
    onSuccess: (reply) => qc.setQueryData(queryKeys.workspaces(), list(reply)),
  });
}

export function useShelf(ws: string) {
  return useQuery({
    queryKey: queryKeys.shelf(ws),
    queryFn: async ({ signal }) => {
      const r = await fetchJson<Partial<Shelf> | null>(`/api/shelf?workspaceId=${encodeURIComponent(ws)}`, { signal });
      return {
        favoriteFolders: Array.isArray(r?.favoriteFolders) ? r!.favoriteFolders : [],
        favorites: Array.isArray(r?.favorites) ? r!.favorites : [],
        recents: Array.isArray(r?.recents) ? r!.recents : [],
        inbox: Array.isArray(r?.inbox) ? r!.inbox : [],
      } satisfies Shelf;
    },
    enabled: !!ws,
  });
}

/** The signed-in user's e-mail, or "". Fetched once. */
export function useCurrentUser() {
  return useQuery({
    queryKey: queryKeys.currentUser(),
    queryFn: async () => {
      const { data } = await getSupabaseBrowser().auth.getUser();
      return data.user?.email ?? '';
    },
    staleTime: Infinity,
  });
}
