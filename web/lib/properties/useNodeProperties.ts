'use client';

import { useQueryClient } from '@tanstack/react-query';
import { useCallback, useMemo } from 'react';
import { useGraphMutations, useNodeFamily } from '../graph/hooks';
import { reconcileNodeProperties } from '../node-model/reconcile';
import type { NodeFamily, PropertyDef, PropertyEntry, PropertyType, PropertyValue } from '../node-model/types';
import { queryKeys } from '../queryKeys';
import { usePropertyDefs, usePropertyMutations } from './hooks';
import { withPropertyValue } from './properties';

/** The node's groups as its reconciled properties give them (the system group value). */
export function membershipGroups(properties: readonly PropertyEntry[], defs: readonly PropertyDef[]): string[] {
  const groupDef = defs.find((d) => d.isSystem && d.key === 'group');
  const v = groupDef ? properties.find((p) => p.id === groupDef.id)?.value : undefined;
  return Array.isArray(v) ? v : typeof v === 'string' && v ? [v] : [];
}

/**
 * One node's properties as editors show them, with the callbacks of `PropertiesPanel` and
 * `PropertiesMenu`: values through the node update, definitions through the definition calls.
 */
export function useNodeProperties(workspaceId: string, nodeId: string, viewId?: string) {
  const qc = useQueryClient();
  const family = useNodeFamily(workspaceId, nodeId);
  const defsQuery = usePropertyDefs(workspaceId);
  const defs = useMemo(() => defsQuery.data ?? [], [defsQuery.data]);
  const { updateNode } = useGraphMutations(workspaceId, viewId);
  const { addProperty, updateProperty, deleteProperty } = usePropertyMutations(workspaceId);
  const raw = family.data?.node?.properties;
  const properties = useMemo(() => reconcileNodeProperties(raw, defs), [raw, defs]);
  const nodeGroups = useMemo(() => membershipGroups(properties, defs), [properties, defs]);
  const mutateNode = updateNode.mutate;

  const onChangeValue = useCallback(
    (propId: string, value: PropertyValue) => {
      // Read the cache at call time: two quick edits must both land.
      const current = qc.getQueryData<NodeFamily>(queryKeys.nodeFamily(workspaceId, nodeId))?.node?.properties;
      const latestDefs = qc.getQueryData<PropertyDef[]>(queryKeys.properties(workspaceId)) ?? defs;
      const def = latestDefs.find((d) => d.id === propId);
      if (!def) return;
      mutateNode({ nodeId, properties: withPropertyValue(current, def, value) });
    },
    [qc, workspaceId, nodeId, defs, mutateNode],
  );
  const onAddProperty = useCallback(
    async (type: PropertyType) => {
      try {
        return (await addProperty({ type })).def ?? null;
      } catch {
        return null;
      }
    },
    [addProperty],
  );
  const swallow = (p: Promise<unknown>) => void p.catch(() => undefined);
  const onRenameProperty = useCallback((propId: string, name: string) => swallow(updateProperty({ defId: propId, name })), [updateProperty]);
  const onChangeOptions = useCallback((propId: string, options: string[]) => swallow(updateProperty({ defId: propId, options })), [updateProperty]);
  const onChangeScope = useCallback((propId: string, scopeGroups: string[] | null) => swallow(updateProperty({ defId: propId, scopeGroups })), [updateProperty]);
  const onDeleteProperty = useCallback((propId: string) => swallow(deleteProperty({ defId: propId })), [deleteProperty]);

  return {
    node: family.data?.node ?? null,
    family,
    defs,
    properties,
    nodeGroups,
    onChangeValue,
    onAddProperty,
    onRenameProperty,
    onChangeOptions,
    onChangeScope,
    onDeleteProperty,
  };
}
