'use client';

import { useGraphMutations, useNodeFamily, useViewContext, useViews } from '@/lib/graph/hooks';
import { nodeTitle, nodeTypeGlyph, nodeTypeValue, nodeViewValue } from '@/lib/node-model';
import { isDraftId } from '@/lib/drafts';
import { newUuid } from '@/lib/tempIds';
import { useNodeProperties } from '@/lib/properties/useNodeProperties';
import { useFilterSeed } from '@/lib/views/useFilterSeed';
import { useWorkspaceNav } from '@/lib/useWorkspaceNav';
import { PageTopBar } from './PageTopBar';
import { PropertiesPanel } from './properties/PropertiesPanel';
import { ViewOptionsMenu } from './views/ViewSettingsMenu';
import { PlusIcon } from './icons';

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

function NodeProperties({ workspaceId, nodeId }: { workspaceId: string; nodeId: string }) {
  const p = useNodeProperties(workspaceId, nodeId);
  if (!p.node) return <div className="node-stage" />;
  return (
    <div className="node-stage">
      <h1>{nodeTitle(p.node)}</h1>
      <PropertiesPanel
        properties={p.properties}
        nodeGroups={p.nodeGroups}
        onChangeValue={p.onChangeValue}
        onAddProperty={p.onAddProperty}
        onRenameProperty={p.onRenameProperty}
        onChangeOptions={p.onChangeOptions}
        onChangeScope={p.onChangeScope}
        onDeleteProperty={p.onDeleteProperty}
      />
    </div>
  );
}

function ViewStage({ workspaceId, viewId }: { workspaceId: string; viewId: string }) {
  const nav = useWorkspaceNav();
  const { views } = useViews(workspaceId);
  const view = views.find((v) => v.id === viewId);
  const context = useViewContext(workspaceId, viewId);
  const { createNode } = useGraphMutations(workspaceId, viewId);
  const seed = useFilterSeed(workspaceId, viewId);
  const nodes = context.data?.nodes ?? [];

  const add = () => createNode.mutate({ id: newUuid(), viewId, title: '새 노드', position: { x: 0, y: 0 }, properties: seed() });

  return (
    <>
      <PageTopBar
        center={<span style={{ fontWeight: 500 }}>{view?.name ?? ''}</span>}
        right={<ViewOptionsMenu workspaceId={workspaceId} viewId={viewId} />}
      />
      <div className="view-stage">
        <button type="button" className="btn" onClick={add}>
          <PlusIcon size={13} /> 새 노드
        </button>
        <ul className="view-stage-list" aria-label="뷰의 노드">
          {nodes.map((n) => (
            <li key={n.id}>
              <span aria-hidden="true">{n.icon || nodeTypeGlyph(nodeTypeValue(n), nodeViewValue(n))}</span>
              <button type="button" className="link-btn" onClick={() => nav.openNode(n.id)}>
                {nodeTitle(n)}
              </button>
            </li>
          ))}
        </ul>
      </div>
    </>
  );
}
