'use client';

import { useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { SIDEBAR_MAX_WIDTH, SIDEBAR_MIN_WIDTH, useUIStore } from '@/lib/uiStore';
import { useCreateWorkspace, useWorkspaces } from '@/lib/workspaces';
import { useViews, useVisitRecorder } from '@/lib/graph/hooks';
import { useWorkspaceNav } from '@/lib/useWorkspaceNav';
import { useWorkspaceSync } from '@/lib/useWorkspaceSync';
import { writeWorkspaceCookie } from '@/lib/workspaceCookie';
import { useAppRouter } from '@/lib/router';
import { isDraftId } from '@/lib/drafts';
import { FrameContext, type FrameActions } from './FrameContext';
import { Sidebar } from './Sidebar';
import { CreateWorkspaceDialog } from './CreateWorkspaceDialog';
import { SettingsDialog } from './SettingsDialog';
import { MenuIcon } from './icons';
import { LazySearchModal } from './LazySearchModal';

/** Which frame shortcut a key event means, if any (⌘ or Ctrl, without Shift or Alt). */
export function frameShortcut(e: Pick<KeyboardEvent, 'key' | 'metaKey' | 'ctrlKey' | 'shiftKey' | 'altKey'>): 'search' | 'sidebar' | 'back' | 'forward' | null {
  if (!(e.metaKey || e.ctrlKey) || e.shiftKey || e.altKey) return null;
  const k = e.key.toLowerCase();
  if (k === 'k' || k === 'p') return 'search';
  if (k === 's') return 'sidebar';
  if (e.key === '[') return 'back';
  if (e.key === ']') return 'forward';
  return null;
}

export function AppFrame({ children }: { children?: ReactNode }) {
  const sidebarWidth = useUIStore((s) => s.sidebarWidth);
  const collapsed = useUIStore((s) => s.collapsed);
  const mobileNavOpen = useUIStore((s) => s.mobileNavOpen);
  const selection = useUIStore((s) => s.selection);
  const { setSidebarWidth, closeMobileNav, openMobileNav } = useUIStore.getState();
  const { workspaceId, viewId, nodeId, goView, openNode } = useWorkspaceNav();
  const workspaces = useWorkspaces();
  const views = useViews(workspaceId);
  const createWorkspace = useCreateWorkspace();
  const recordVisit = useVisitRecorder(workspaceId);
  const router = useAppRouter();
  const [searchOpen, setSearchOpen] = useState(false);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [createOpen, setCreateOpen] = useState(false);
  const [dragging, setDragging] = useState(false);
  const drag = useRef<{ startX: number; startW: number } | null>(null);

  useWorkspaceSync(workspaceId);

  useEffect(() => {
    if (workspaceId) writeWorkspaceCookie(workspaceId);
  }, [workspaceId]);

  useEffect(() => {
    closeMobileNav();
  }, [workspaceId, viewId, closeMobileNav]);

  const selectedNode = selection?.kind === 'node' ? selection.id : '';
  useEffect(() => {
    if (selectedNode && !isDraftId(selectedNode)) recordVisit(selectedNode);
  }, [selectedNode, recordVisit]);
  useEffect(() => {
    if (viewId && !isDraftId(viewId)) recordVisit(viewId);
  }, [viewId, recordVisit]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const action = frameShortcut(e);
      if (!action) return;
      e.preventDefault();
      if (action === 'search') setSearchOpen(true);
      else if (action === 'sidebar') useUIStore.getState().toggleCollapsed();
      else if (action === 'back') router.back();
      else router.forward();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [router]);

  useEffect(() => {
    if (!dragging) return;
    const move = (e: PointerEvent) => {
      if (drag.current) setSidebarWidth(drag.current.startW + (e.clientX - drag.current.startX));
    };
    const up = () => {
      drag.current = null;
      setDragging(false);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
    return () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
    };
  }, [dragging, setSidebarWidth]);

  const bannerError = workspaces.error ?? views.error ?? createWorkspace.error;

  const actions = useMemo<FrameActions>(
    () => ({
      openSearch: () => setSearchOpen(true),
      openSettings: () => setSettingsOpen(true),
      openCreateWorkspace: () => setCreateOpen(true),
      createWorkspace: createWorkspace as FrameActions['createWorkspace'],
    }),
    [createWorkspace],
  );

  return (
    <FrameContext.Provider value={actions}>
      <div className="app-frame">
        {mobileNavOpen && <button type="button" className="mobile-backdrop mobile-only" aria-label="메뉴 닫기" onClick={closeMobileNav} />}
        <div
          className={`sidebar-column${dragging ? '' : ' animated'}${mobileNavOpen ? ' mobile-open' : ''}`}
          style={{ width: collapsed ? 0 : sidebarWidth }}
          data-testid="sidebar-column"
        >
          <Sidebar width={sidebarWidth} />
        </div>
        {!collapsed && (
          <div className={dragging ? 'sidebar-divider wide-only dragging' : 'sidebar-divider wide-only'}>
            <div
              className="grab"
              role="separator"
              aria-orientation="vertical"
              aria-label="Resize sidebar"
              aria-valuemin={SIDEBAR_MIN_WIDTH}
              aria-valuemax={SIDEBAR_MAX_WIDTH}
              aria-valuenow={sidebarWidth}
              onPointerDown={(e) => {
                e.preventDefault();
                drag.current = { startX: e.clientX, startW: sidebarWidth };
                setDragging(true);
              }}
            />
          </div>
        )}
        <main className="main-area">
          {!children && (
            <button type="button" className="icon-btn mobile-only" style={{ position: 'absolute', top: 6, left: 6 }} aria-label="메뉴 열기" onClick={openMobileNav}>
              <MenuIcon />
            </button>
          )}
          {bannerError && (
            <div className="error-banner" role="alert">
              {bannerError.message}
            </div>
          )}
          {children ?? (
            <div className="empty-state">
              <h2>워크스페이스를 만들어 시작하세요</h2>
              <p>왼쪽 위에서 워크스페이스를 추가하면 보드·캘린더 뷰로 노드를 정리할 수 있어요.</p>
            </div>
          )}
        </main>
      </div>
      {createOpen && <CreateWorkspaceDialog onClose={() => setCreateOpen(false)} />}
      {settingsOpen && <SettingsDialog onClose={() => setSettingsOpen(false)} />}
      {searchOpen && workspaceId && (
        <LazySearchModal workspaceId={workspaceId} currentNodeId={nodeId || viewId || null} onClose={() => setSearchOpen(false)} onSelectView={goView} onSelectNode={openNode} />
      )}
    </FrameContext.Provider>
  );
}
