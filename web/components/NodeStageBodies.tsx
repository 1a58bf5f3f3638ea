'use client';

import { useGraphMutations, useViewContext, useViews } from '@/lib/graph/hooks';
import { nodeTitle, nodeTypeGlyph, nodeTypeValue, nodeViewValue } from '@/lib/node-model';
import { newUuid } from '@/lib/tempIds';
import { useNodeProperties } from '@/lib/properties/useNodeProperties';
import { useFilterSeed } from '@/lib/views/useFilterSeed';
import { useWorkspaceNav } from '@/lib/useWorkspaceNav';
import { PageTopBar } from './PageTopBar';
import { PropertiesPanel } from './properties/PropertiesPanel';
import { ViewOptionsMenu } from './views/ViewSettingsMenu';
import { PlusIcon } from './icons';

// The interim stage's bodies, loaded on first use: the editors stay out of the first load.

export function NodeProperties({ workspaceId, nodeId }: { workspaceId: string; nodeId: string }) {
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

export function ViewStage({ workspaceId, viewId }: { workspaceId: string; viewId: string }) {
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
