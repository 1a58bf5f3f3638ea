'use client';

import { useAppPathname } from '@/lib/router';
import { pathPieces } from '@/lib/routing';
import { AppFrame } from './AppFrame';
import { WorkspaceHome } from './WorkspaceHome';
import { WorkspaceRedirect } from './WorkspaceRedirect';
import { NodeStage } from './NodeStage';

function decode(p: string): string {
  try {
    return decodeURIComponent(p);
  } catch {
    return p;
  }
}

export function RouteSwitch() {
  const pieces = pathPieces(useAppPathname()).map(decode);

  if (pieces[0] === 'invite' && pieces[1]) {
    // The invitation screen lands with its own work; it is shown without the frame.
    return <div className="placeholder-page">초대 링크를 확인하고 있어요.</div>;
  }
  if (pieces[0] === 'w' && pieces[1]) {
    const [, ws, id] = pieces;
    // One AppFrame element for every workspace path keeps it mounted across them.
    return <AppFrame>{id ? <NodeStage workspaceId={ws} nodeId={id} /> : <WorkspaceHome />}</AppFrame>;
  }
  return <WorkspaceRedirect />;
}
