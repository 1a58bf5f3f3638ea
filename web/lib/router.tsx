'use client';

import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from 'react';
import { usePathname as useNextPathname, useRouter as useNextRouter, useSearchParams as useNextSearchParams } from 'next/navigation';
import { normalizePathname, parseAppParams, planNavigation, type AppParams } from './routing';

interface RouterState {
  pathname: string;
  search: string;
}

interface DesktopRouter extends RouterState {
  navigate: (url: string, opts?: { replace?: boolean }) => void;
}

const DesktopRouterContext = createContext<DesktopRouter | null>(null);

function currentLocation(): RouterState {
  if (typeof window === 'undefined') return { pathname: '/', search: '' };
  return { pathname: normalizePathname(window.location.pathname), search: window.location.search };
}

export function DesktopRouterProvider({ children }: { children: ReactNode }) {
  const [state, setState] = useState<RouterState>(currentLocation);

  useEffect(() => {
    const onPop = () => setState(currentLocation());
    window.addEventListener('popstate', onPop);
    return () => window.removeEventListener('popstate', onPop);
  }, []);

  const navigate = useCallback((url: string, opts?: { replace?: boolean }) => {
    // Resolve against the full location: custom page schemes may report an opaque origin.
    const plan = planNavigation(url, window.location.href);
    if (!plan.inPage) {
      if (opts?.replace) window.location.replace(plan.href);
      else window.location.assign(plan.href);
      return;
    }
    if (opts?.replace) window.history.replaceState(window.history.state, '', plan.href);
    else window.history.pushState(window.history.state, '', plan.href);
    setState({ pathname: normalizePathname(plan.pathname), search: plan.search });
  }, []);

  const value = useMemo(() => ({ ...state, navigate }), [state, navigate]);
  return <DesktopRouterContext.Provider value={value}>{children}</DesktopRouterContext.Provider>;
}

export function useInDesktopRouter(): boolean {
  return useContext(DesktopRouterContext) !== null;
}

// Outside a DesktopRouterProvider the hooks fall back to the framework router. Whether a
// component sits inside the provider never changes while it is mounted, so the hook
// order stays stable.

export function useAppPathname(): string {
  const ctx = useContext(DesktopRouterContext);
  if (ctx) return ctx.pathname;
  // eslint-disable-next-line react-hooks/rules-of-hooks
  return normalizePathname(useNextPathname() ?? '/');
}

export function useAppParams(): AppParams {
  const pathname = useAppPathname();
  return useMemo(() => parseAppParams(pathname), [pathname]);
}

export function useAppSearchParams(): URLSearchParams {
  const ctx = useContext(DesktopRouterContext);
  const search = ctx?.search;
  const desktop = useMemo(() => new URLSearchParams(search ?? ''), [search]);
  if (ctx) return desktop;
  // eslint-disable-next-line react-hooks/rules-of-hooks
  const next = useNextSearchParams();
  return new URLSearchParams(next?.toString() ?? '');
}

export interface AppRouter {
  push: (url: string) => void;
  replace: (url: string) => void;
  back: () => void;
  forward: () => void;
  refresh: () => void;
  prefetch: (url: string) => void;
}

export function useAppRouter(): AppRouter {
  const ctx = useContext(DesktopRouterContext);
  const navigate = ctx?.navigate;
  const desktop = useMemo<AppRouter | null>(
    () =>
      navigate
        ? {
            push: (url) => navigate(url),
            replace: (url) => navigate(url, { replace: true }),
            back: () => window.history.back(),
            forward: () => window.history.forward(),
            refresh: () => {},
            prefetch: () => {},
          }
        : null,
    [navigate],
  );
  if (desktop) return desktop;
  // eslint-disable-next-line react-hooks/rules-of-hooks
  const r = useNextRouter();
  return r as unknown as AppRouter;
}
