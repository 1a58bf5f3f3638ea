'use client';

import { useEffect } from 'react';
import { useWorkspaces } from '@/lib/workspaces';
import { useAppRouter } from '@/lib/router';
import { pickWorkspace, readWorkspaceCookie } from '@/lib/workspaceCookie';
import { AppFrame } from './AppFrame';

export function WorkspaceRedirect() {
  const { data, error } = useWorkspaces();
  const router = useAppRouter();

  useEffect(() => {
    if (!data || data.length === 0) return;
    const id = pickWorkspace(data, readWorkspaceCookie());
    if (id) router.replace(`/w/${encodeURIComponent(id)}`);
  }, [data, router]);

  // A failed list still gets the frame, whose banner shows the message.
  if (error && !data) return <AppFrame />;
  if (!data) return null;
  if (data.length === 0) return <AppFrame />;
  return null;
}
