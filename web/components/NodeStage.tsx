'use client';

import { useNodeFamily } from '@/lib/graph/hooks';
import { nodeTitle } from '@/lib/node-model';
import { PageTopBar } from './PageTopBar';

// Interim stage: shows which node the route names. The node page replaces it.
export function NodeStage({ workspaceId, nodeId }: { workspaceId: string; nodeId: string }) {
  const family = useNodeFamily(workspaceId, nodeId);
  const node = family.data?.node;
  return (
    <>
      <PageTopBar center={<span style={{ fontWeight: 500 }}>{node ? nodeTitle(node) : ''}</span>} />
      <div className="empty-state">
        {family.error ? <p>{family.error.message}</p> : <h2>{node ? nodeTitle(node) : ''}</h2>}
      </div>
    </>
  );
}
