'use client';

import { useEffect, useState } from 'react';
import { greetingForHour, relativeTime } from '@/lib/relativeTime';
import { useShelf } from '@/lib/workspaces';
import { useWorkspaceNav } from '@/lib/useWorkspaceNav';
import { usePrefetchers, useViews } from '@/lib/graph/hooks';
import { nodeTypeGlyph, nodeTypeValue, nodeViewValue, type GraphNode } from '@/lib/node-model';
import { useAppRouter } from '@/lib/router';
import { PageTopBar } from './PageTopBar';
import { LazySearchModal } from './LazySearchModal';
import { SearchIcon } from './icons';

export function WorkspaceHome() {
  const { workspaceId } = useWorkspaceNav();
  const router = useAppRouter();
  const [searchOpen, setSearchOpen] = useState(false);
  const shelf = useShelf(workspaceId);
  const { views } = useViews(workspaceId);
  const { prefetchViewContext, prefetchNode } = usePrefetchers(workspaceId);
  const [greeting, setGreeting] = useState('');
  useEffect(() => setGreeting(greetingForHour(new Date().getHours())), []);

  const defaultView = views.find((v) => v.isDefault)?.id ?? views[0]?.id ?? '';
  const recents = shelf.data?.recents ?? [];

  const hover = (n: GraphNode) => {
    const view = nodeViewValue(n);
    if (view === '그래프' || view === '캘린더') prefetchViewContext(n.id);
    else if (defaultView) prefetchNode(defaultView, n.id);
  };

  return (
    <>
      <PageTopBar />
      <div className="home">
        <div className="home-col">
          <h1 className="home-greeting">{greeting}</h1>
          <button type="button" className="home-search" onClick={() => setSearchOpen(true)}>
            <SearchIcon />
            <span>노드·뷰 검색</span>
            <kbd>⌘K</kbd>
          </button>
          <section className="home-section">
            <h3>최근</h3>
            {shelf.isLoading ? (
              <div className="tile-grid">
                {Array.from({ length: 6 }, (_, i) => (
                  <div key={i} className="tile placeholder" />
                ))}
              </div>
            ) : recents.length === 0 ? (
              <div className="dashed-box">최근 본 노드가 여기에 모여요.</div>
            ) : (
              <div className="tile-grid">
                {recents.map((n) => {
                  const type = nodeTypeValue(n);
                  const view = nodeViewValue(n);
                  const parts = [type];
                  if (view !== '페이지') parts.push(view);
                  const when = relativeTime(n.lastAccessedAt ?? n.updatedAt);
                  if (when) parts.push(when);
                  return (
                    <button
                      key={n.id}
                      type="button"
                      className="tile"
                      onClick={() => router.push(`/w/${workspaceId}/${n.id}`)}
                      onMouseEnter={() => hover(n)}
                    >
                      <span aria-hidden="true">{n.icon || nodeTypeGlyph(type, view)}</span>
                      <span style={{ minWidth: 0 }}>
                        <div className="t">{n.title || '(제목 없음)'}</div>
                        <div className="s">{parts.join(' · ')}</div>
                      </span>
                    </button>
                  );
                })}
              </div>
            )}
          </section>
        </div>
      </div>
      {searchOpen && (
        <LazySearchModal
          workspaceId={workspaceId}
          onClose={() => setSearchOpen(false)}
          onSelectView={(id) => router.push(`/w/${workspaceId}/${id}`)}
          onSelectNode={(id) => router.push(`/w/${workspaceId}/${id}`)}
        />
      )}
    </>
  );
}
