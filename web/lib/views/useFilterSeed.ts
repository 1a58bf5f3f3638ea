'use client';

import { useCallback } from 'react';
import { useViews } from '../graph/hooks';
import type { PropertyEntry } from '../node-model/types';
import { usePropertyDefs } from '../properties/hooks';
import { seedForView } from './settings';

/**
 * Starting properties for a node created inside a view: values that satisfy the view's
 * equality rules, followed by the given ones. Without a view (or a filter) the given ones.
 */
export function useFilterSeed(workspaceId: string, viewId: string | null | undefined) {
  const { views } = useViews(workspaceId);
  const defs = usePropertyDefs(workspaceId).data;
  return useCallback(
    (existing: readonly PropertyEntry[] = []) => seedForView(viewId ? views.find((v) => v.id === viewId) : null, defs ?? [], existing),
    [views, viewId, defs],
  );
}
