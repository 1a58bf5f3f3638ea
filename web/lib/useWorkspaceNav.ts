'use client';

import { useCallback, useMemo } from 'react';
import { useAppParams, useAppRouter } from './router';
import { useUIStore } from './uiStore';
import { useViews } from './graph/hooks';
import { writeWorkspaceCookie } from './workspaceCookie';
import type { View } from './node-model/types';

export function hostViewIdFor(viewId: string, views: readonly View[]): string {
  if (viewId) return viewId;
  return views.find((v) => v.isDefault)?.id ?? views[0]?.id ?? '';
}

export function useWorkspaceNav() {
  const params = useAppParams();
  const router = useAppRouter();
  const workspaceId = params.workspaceId ?? '';
  const viewId = params.viewId ?? '';
  const nodeId = params.nodeId ?? '';
  const { views } = useViews(workspaceId);
  const hostViewId = useMemo(() => hostViewIdFor(viewId, views), [viewId, views]);

  const goView = useCallback((id: string) => router.push(`/w/${workspaceId}/${id}`), [router, workspaceId]);
  const switchWorkspace = useCallback(
    (id: string) => {
      writeWorkspaceCookie(id);
      router.push(`/w/${id}`);
    },
    [router],
  );
  const openNode = useCallback(
    (id: string) => {
      useUIStore.getState().selectNode(id);
      router.push(`/w/${workspaceId}/${id}`);
    },
    [router, workspaceId],
  );
  return { workspaceId, viewId, nodeId, hostViewId, goView, switchWorkspace, openNode, openNodeFull: openNode };
}
