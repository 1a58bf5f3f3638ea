'use client';

import { useQueryClient } from '@tanstack/react-query';
import { useMemo, useState } from 'react';
import { APP_VERSION } from '@/lib/config';
import { useShelf } from '@/lib/workspaces';
import { useWorkspaceNav } from '@/lib/useWorkspaceNav';
import { useUIStore } from '@/lib/uiStore';
import { fetchViewContext, useGraphMutations, usePrefetchers, useShelfRefresh, useViewMutations, useViews } from '@/lib/graph/hooks';
import { queryKeys } from '@/lib/queryKeys';
import { useAppRouter } from '@/lib/router';
import { createDraft } from '@/lib/drafts';
import { useShelfMutations } from '@/lib/sidebar/shelf';
import { useFilterSeed } from '@/lib/views/useFilterSeed';
import type { GraphNode } from '@/lib/node-model';
import { useFrame } from './FrameContext';
import { GearIcon, GraphIcon, HomeIcon, PlusIcon, SearchIcon, SyncIcon } from './icons';
import { WorkspaceSwitcher } from './sidebar/WorkspaceSwitcher';
import { NodeListSection, PinsSection, usePinDrag } from './sidebar/PinsSection';
import { InlineRename } from './sidebar/FloatingMenu';
import type { NodeActions } from './sidebar/NodeRow';

const newId = () => (typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function' ? crypto.randomUUID() : `${Date.now().toString(36)}${Math.random().toString(36).slice(2)}`);

export function Sidebar({ width }: { width: number }) {
  const nav = useWorkspaceNav();
  const ws = nav.workspaceId;
  const frame = useFrame();
  const router = useAppRouter();
  const qc = useQueryClient();
  const closeMobileNav = useUIStore((s) => s.closeMobileNav);
  const refreshShelf = useShelfRefresh(ws);
  const shelf = useShelf(ws);
  const { views } = useViews(ws);
  const homeView = views.find((v) => v.isDefault);
  const { prefetchViewContext, prefetchNode } = usePrefetchers(ws);
  const g = useGraphMutations(ws, nav.viewId || undefined);
  const { updateView } = useViewMutations(ws);
  const shelfMutations = useShelfMutations(ws);
  const drag = usePinDrag();
  const [homeRename, setHomeRename] = useState(false);
  const seedFromRouteView = useFilterSeed(ws, nav.viewId || null);

  const actions = useMemo<NodeActions>(
    () => ({
      workspaceId: ws,
      open: (id) => {
        closeMobileNav();
        nav.openNode(id);
      },
      hover: (id) => prefetchNode(nav.hostViewId, id),
      rename: (id, title) => g.updateNode.mutate({ nodeId: id, title }),
      toggleFavorite: (n: GraphNode) => {
        g.toggleFavorite.mutate({ nodeId: n.id, isFavorite: !n.isFavorite });
        refreshShelf();
      },
      duplicate: (n) => {
        g.duplicateNode.mutate(
          { nodeId: n.id, viewId: null },
          {
            onSuccess: (reply) => {
              refreshShelf();
              if (reply?.node?.id) nav.openNode(reply.node.id);
            },
          },
        );
      },
      archive: async (n) => {
        await g.archiveNode.mutateAsync(n.id);
        refreshShelf();
      },
    }),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [ws, nav.hostViewId, nav.openNode, prefetchNode, refreshShelf, g.updateNode.mutate, g.toggleFavorite.mutate, g.duplicateNode.mutate, g.archiveNode.mutateAsync],
  );

  const createNodeInFolder = async (folderId: string) => {
    const id = newId();
    await g.createNode.mutateAsync({ id, title: '새 노드', position: { x: 0, y: 0 }, viewId: null });
    await shelfMutations.moveNodeToFolder.mutateAsync({ nodeId: id, folderId });
  };

  const sync = () => {
    if (!ws) return;
    const view = nav.viewId;
    void qc.fetchQuery({ queryKey: queryKeys.context(ws, view), queryFn: ({ signal }) => fetchViewContext(ws, view || undefined, signal), staleTime: 0 });
  };

  const data = shelf.data;
  return (
    <aside className="tessamer-sidebar" style={{ width }}>
      <div data-window-drag-region="true" className="sidebar-window-drag-region" />
      <WorkspaceSwitcher />
      <div className="sb-scroll">
        <nav aria-label="Workspace">
          <button
            type="button"
            className={ws && !nav.viewId && !nav.nodeId ? 'sb-row active' : 'sb-row'}
            disabled={!ws}
            onClick={() => {
              closeMobileNav();
              refreshShelf();
              router.push(`/w/${ws}`);
            }}
            onMouseEnter={() => ws && router.prefetch(`/w/${ws}`)}
          >
            <HomeIcon />
            <span>홈</span>
          </button>
          {homeView &&
            (homeRename ? (
              <div className="sb-row active">
                <GraphIcon />
                <InlineRename initial={homeView.name} label="뷰 이름" onCommit={(name) => updateView.mutate({ viewId: homeView.id, name })} onDone={() => setHomeRename(false)} />
              </div>
            ) : (
              <button
                type="button"
                className={nav.viewId === homeView.id ? 'sb-row active' : 'sb-row'}
                title="전체 그래프 · 더블클릭하여 이름 변경"
                onClick={() => {
                  closeMobileNav();
                  nav.goView(homeView.id);
                }}
                onDoubleClick={() => {
                  nav.goView(homeView.id);
                  setHomeRename(true);
                }}
                onMouseEnter={() => {
                  prefetchViewContext(homeView.id);
                  router.prefetch(`/w/${ws}/${homeView.id}`);
                }}
              >
                <GraphIcon />
                <span className="sb-label">{homeView.name}</span>
              </button>
            ))}
          <button
            type="button"
            className="sb-row"
            disabled={!ws}
            onClick={() => {
              closeMobileNav();
              const id = createDraft(nav.viewId || null, seedFromRouteView());
              router.push(nav.viewId ? `/w/${ws}/${nav.viewId}/${id}` : `/w/${ws}/${id}`);
            }}
          >
            <PlusIcon />
            <span>새 노드</span>
          </button>
          <button
            type="button"
            className="sb-row"
            onClick={() => {
              closeMobileNav();
              frame.openSearch();
            }}
          >
            <SearchIcon />
            <span>검색</span>
          </button>
          <button type="button" className="sb-row" disabled={!ws} onClick={sync}>
            <SyncIcon />
            <span>동기화</span>
          </button>
        </nav>
        {ws && (
          <PinsSection
            shelf={data ?? { favoriteFolders: [], favorites: [], recents: [], inbox: [] }}
            actions={actions}
            drag={drag}
            createNodeInFolder={createNodeInFolder}
          />
        )}
        {ws && data && <NodeListSection caption="최근" nodes={data.recents} actions={actions} drag={drag} />}
        {ws && data && <NodeListSection caption="새 항목" nodes={data.inbox} actions={actions} drag={drag} />}
      </div>
      <div className="sb-bottom">
        <button type="button" className="sb-row" onClick={frame.openSettings}>
          <GearIcon />
          <span>설정</span>
          <span className="sb-version" title="앱 버전">
            v{APP_VERSION}
          </span>
        </button>
      </div>
    </aside>
  );
}
