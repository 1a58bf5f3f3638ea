'use client';

import { useEffect, useState, type ReactNode } from 'react';
import { useUIStore } from '@/lib/uiStore';
import { ArrowLeftIcon, ArrowRightIcon, MenuIcon, SidebarIcon } from './icons';

interface NavigationLike extends EventTarget {
  canGoBack?: boolean;
  canGoForward?: boolean;
}

function navigationApi(): NavigationLike | null {
  if (typeof window === 'undefined') return null;
  return ((window as unknown as { navigation?: NavigationLike }).navigation ?? null) as NavigationLike | null;
}

/** Back and forward availability from the browser's navigation interface (both true without it). */
function useHistoryAvailability() {
  const [state, setState] = useState({ back: true, forward: true });
  useEffect(() => {
    const nav = navigationApi();
    if (!nav || typeof nav.canGoBack !== 'boolean') return;
    const read = () => setState({ back: !!nav.canGoBack, forward: !!nav.canGoForward });
    read();
    nav.addEventListener('currententrychange', read);
    return () => nav.removeEventListener('currententrychange', read);
  }, []);
  return state;
}

export function PageTopBar({ center, right }: { center?: ReactNode; right?: ReactNode }) {
  const collapsed = useUIStore((s) => s.collapsed);
  const toggleCollapsed = useUIStore((s) => s.toggleCollapsed);
  const openMobileNav = useUIStore((s) => s.openMobileNav);
  const { back, forward } = useHistoryAvailability();

  return (
    <div className="topbar">
      <div className={collapsed ? 'left indented' : 'left'}>
        <button type="button" className="icon-btn mobile-only" aria-label="메뉴 열기" title="메뉴 열기" onClick={openMobileNav}>
          <MenuIcon />
        </button>
        <button
          type="button"
          className="icon-btn wide-only"
          aria-label={collapsed ? '사이드바 펼치기' : '사이드바 접기'}
          title={collapsed ? '사이드바 펼치기 (⌘S)' : '사이드바 접기 (⌘S)'}
          onClick={toggleCollapsed}
        >
          <SidebarIcon />
        </button>
        <button type="button" className="icon-btn wide-only" aria-label="뒤로" title="뒤로 (⌘[)" disabled={!back} onClick={() => window.history.back()}>
          <ArrowLeftIcon />
        </button>
        <button
          type="button"
          className="icon-btn wide-only"
          aria-label="앞으로"
          title="앞으로 (⌘])"
          disabled={!forward}
          onClick={() => window.history.forward()}
        >
          <ArrowRightIcon />
        </button>
      </div>
      {center}
      {right && <div className="right">{right}</div>}
    </div>
  );
}
