'use client';

import { useEffect, useRef, useState } from 'react';
import { APP_VERSION } from '@/lib/config';
import { useWorkspaces } from '@/lib/workspaces';
import { useWorkspaceNav } from '@/lib/useWorkspaceNav';
import { useUIStore } from '@/lib/uiStore';
import { useShelfRefresh } from '@/lib/graph/hooks';
import { useFrame } from './FrameContext';
import { CheckIcon, GearIcon, HomeIcon, PlusIcon, SearchIcon, SwitchIcon } from './icons';

// The frame's sidebar: drag strip, workspace row, navigation and the settings entry.
// The pins, recents and new-items sections arrive with the sidebar's own work.
export function Sidebar({ width }: { width: number }) {
  const { data: workspaces = [] } = useWorkspaces();
  const nav = useWorkspaceNav();
  const frame = useFrame();
  const closeMobileNav = useUIStore((s) => s.closeMobileNav);
  const refreshShelf = useShelfRefresh(nav.workspaceId);
  const [menuOpen, setMenuOpen] = useState(false);
  const headerRef = useRef<HTMLDivElement>(null);
  const current = workspaces.find((w) => w.id === nav.workspaceId);

  useEffect(() => {
    if (!menuOpen) return;
    const onDown = (e: MouseEvent) => {
      if (!headerRef.current?.contains(e.target as Node)) setMenuOpen(false);
    };
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && setMenuOpen(false);
    window.addEventListener('mousedown', onDown);
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('mousedown', onDown);
      window.removeEventListener('keydown', onKey);
    };
  }, [menuOpen]);

  const rect = headerRef.current?.getBoundingClientRect();
  const menuLeft = rect ? Math.min(Math.max(8, rect.left), window.innerWidth - 256 - 8) : 8;
  const menuTop = rect ? rect.bottom + 6 : 40;

  return (
    <aside className="tessamer-sidebar" style={{ width }}>
      <div data-window-drag-region="true" className="sidebar-window-drag-region" />
      <div ref={headerRef}>
        <button type="button" className="sb-row sb-ws" aria-haspopup="menu" aria-expanded={menuOpen} onClick={() => setMenuOpen((o) => !o)}>
          <span className="badge">{(current?.name ?? 'W').slice(0, 1).toUpperCase()}</span>
          <span style={{ flex: 1, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>{current?.name ?? '워크스페이스'}</span>
          <SwitchIcon size={14} />
        </button>
        {menuOpen && (
          <div className="menu" role="menu" style={{ left: menuLeft, top: menuTop, width: 256 }}>
            <div className="menu-note">워크스페이스</div>
            {workspaces.map((w) => (
              <button
                key={w.id}
                type="button"
                role="menuitem"
                className="menu-row"
                onClick={() => {
                  setMenuOpen(false);
                  nav.switchWorkspace(w.id);
                }}
              >
                <span className="menu-dot" style={{ background: 'var(--text)' }} />
                <span>{w.name}</span>
                {w.id === nav.workspaceId && (
                  <span className="trail">
                    <CheckIcon size={14} />
                  </span>
                )}
              </button>
            ))}
            <div className="menu-sep" />
            <button
              type="button"
              role="menuitem"
              className="menu-row"
              onClick={() => {
                setMenuOpen(false);
                closeMobileNav();
                frame.openCreateWorkspace();
              }}
            >
              <PlusIcon size={14} />
              <span>새 워크스페이스</span>
            </button>
          </div>
        )}
      </div>
      <nav aria-label="Workspace" className="sb-scroll">
        <button
          type="button"
          className={nav.workspaceId && !nav.viewId && !nav.nodeId ? 'sb-row active' : 'sb-row'}
          disabled={!nav.workspaceId}
          onClick={() => {
            closeMobileNav();
            refreshShelf();
            nav.switchWorkspace(nav.workspaceId);
          }}
        >
          <HomeIcon />
          <span>홈</span>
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
      </nav>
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
