'use client';

import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { useMemo } from 'react';
import { fetchJson } from '../api';
import { queryKeys } from '../queryKeys';
import type { PropertyDef } from '../node-model/types';
import { propertyMutationDefs } from './properties';

export function usePropertyDefs(workspaceId: string) {
  return useQuery({
    queryKey: queryKeys.properties(workspaceId),
    queryFn: async ({ signal }) => {
      const r = await fetchJson<{ defs?: PropertyDef[] } | null>(`/api/properties?workspaceId=${encodeURIComponent(workspaceId)}`, { signal });
      return Array.isArray(r?.defs) ? r!.defs : [];
    },
    enabled: !!workspaceId,
  });
}

export function usePropertyMutations(workspaceId: string) {
  const qc = useQueryClient();
  const defs = useMemo(() => propertyMutationDefs(qc, workspaceId), [qc, workspaceId]);
  const add = useMutation(defs.addProperty);
  const update = useMutation(defs.updateProperty);
  const remove = useMutation(defs.deleteProperty);
  return { addProperty: add.mutateAsync, updateProperty: update.mutateAsync, deleteProperty: remove.mutateAsync, add, update, remove };
}
