'use client';

import { useNodeFamily } from '@/lib/graph/hooks';
import { nodeTitle } from '@/lib/node-model';
import { isDraftId } from '@/lib/drafts';
import { PageTopBar } from './PageTopBar';

// Interim stage: shows which node the route names. The node page replaces it.
export function NodeStage({ workspaceId, nodeId }: { workspaceId: string; nodeId: string }) {
  const draft = isDraftId(nodeId);
  const family = useNodeFamily(workspaceId, nodeId, { enabled: !draft });
  if (draft) {
    return (
      <>
        <PageTopBar center={<span style={{ fontWeight: 500 }}>제목 없음</span>} />
        <div className="empty-state">
          <h2>제목 없음</h2>
        </div>
      </>
    );
  }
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
