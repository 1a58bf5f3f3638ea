'use client';

import dynamic from 'next/dynamic';
import { useNodeFamily, useViews } from '@/lib/graph/hooks';
import { nodeTitle, nodeTypeValue } from '@/lib/node-model';
import { isDraftId } from '@/lib/drafts';
import { PageTopBar } from './PageTopBar';

const NodeProperties = dynamic(() => import('./NodeStageBodies').then((m) => m.NodeProperties), { ssr: false });
const ViewStage = dynamic(() => import('./NodeStageBodies').then((m) => m.ViewStage), { ssr: false });

// Interim stage until the node page lands: a node shows its title and properties; a view
// shows its nodes as a plain list with the view settings in its options menu.
export function NodeStage({ workspaceId, nodeId }: { workspaceId: string; nodeId: string }) {
  const draft = isDraftId(nodeId);
  const family = useNodeFamily(workspaceId, nodeId, { enabled: !draft });
  const { views } = useViews(workspaceId);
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
  const isView = views.some((v) => v.id === nodeId) || (node ? nodeTypeValue(node) === '뷰' : false);
  if (isView) return <ViewStage workspaceId={workspaceId} viewId={nodeId} />;
  return (
    <>
      <PageTopBar center={<span style={{ fontWeight: 500 }}>{node ? nodeTitle(node) : ''}</span>} />
      {family.error ? (
        <div className="empty-state">
          <p>{family.error.message}</p>
        </div>
      ) : (
        <NodeProperties workspaceId={workspaceId} nodeId={nodeId} />
      )}
    </>
  );
}
