import { create } from 'zustand';
import { applyTheme, type Theme } from './theme';

export const SIDEBAR_MIN_WIDTH = 248;
export const SIDEBAR_MAX_WIDTH = 520;
export const SIDEBAR_DEFAULT_WIDTH = 328;
export const UI_STORAGE_KEY = 'tessamer:ui';
export const UI_STORE_VERSION = 2;

export type Selection = { kind: 'node' | 'edge'; id: string } | null;
export type Peek = { nodeId: string | null; full: boolean } | null;
export type NodeWidthMode = string;

export interface UIState {
  selection: Selection;
  peek: Peek;
  sidebarWidth: number;
  collapsed: boolean;
  mobileNavOpen: boolean;
  theme: Theme;
  nodeWidth: Record<string, NodeWidthMode>;

  selectNode: (id: string) => void;
  selectEdge: (id: string) => void;
  clearSelection: () => void;
  setPeek: (p: Peek) => void;
  setSidebarWidth: (w: number) => void;
  toggleCollapsed: () => void;
  openMobileNav: () => void;
  closeMobileNav: () => void;
  toggleMobileNav: () => void;
  setTheme: (t: Theme) => void;
  toggleTheme: () => void;
  setNodeWidth: (id: string, mode: NodeWidthMode) => void;
}

export function clampSidebarWidth(w: number): number {
  if (!Number.isFinite(w)) return SIDEBAR_DEFAULT_WIDTH;
  return Math.min(SIDEBAR_MAX_WIDTH, Math.max(SIDEBAR_MIN_WIDTH, w));
}

export const useUIStore = create<UIState>()((set, get) => ({
  selection: null,
  peek: null,
  sidebarWidth: SIDEBAR_DEFAULT_WIDTH,
  collapsed: false,
  mobileNavOpen: false,
  theme: 'light',
  nodeWidth: {},

  selectNode: (id) => set({ selection: { kind: 'node', id } }),
  selectEdge: (id) => set({ selection: { kind: 'edge', id } }),
  clearSelection: () => set({ selection: null }),
  setPeek: (p) => set({ peek: p }),
  setSidebarWidth: (w) => set({ sidebarWidth: clampSidebarWidth(w) }),
  toggleCollapsed: () => set({ collapsed: !get().collapsed }),
  openMobileNav: () => set({ mobileNavOpen: true }),
  closeMobileNav: () => set({ mobileNavOpen: false }),
  toggleMobileNav: () => set({ mobileNavOpen: !get().mobileNavOpen }),
  setTheme: (t) => {
    applyTheme(t);
    set({ theme: t });
  },
  toggleTheme: () => get().setTheme(get().theme === 'dark' ? 'light' : 'dark'),
  setNodeWidth: (id, mode) => set({ nodeWidth: { ...get().nodeWidth, [id]: mode } }),
}));

type PersistedUI = Pick<UIState, 'sidebarWidth' | 'collapsed' | 'nodeWidth'>;

function persistedPart(s: UIState): PersistedUI {
  return { sidebarWidth: s.sidebarWidth, collapsed: s.collapsed, nodeWidth: s.nodeWidth };
}

function storage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

function write(state: PersistedUI): void {
  try {
    storage()?.setItem(UI_STORAGE_KEY, JSON.stringify({ state, version: UI_STORE_VERSION }));
  } catch {
    // full or unavailable storage: keep working in memory
  }
}

/** Turns a stored value of any version into the persisted fields of the current one. */
export function migrateStoredUI(raw: unknown): Partial<PersistedUI> | null {
  if (!raw || typeof raw !== 'object') return null;
  const { state, version } = raw as { state?: unknown; version?: unknown };
  if (!state || typeof state !== 'object') return null;
  const s = { ...(state as Record<string, unknown>) };
  if (typeof version !== 'number' || version < 2) {
    delete s.workspaceId;
    delete s.activeViewId;
    delete s.openNodeId;
  }
  const out: Partial<PersistedUI> = {};
  if (typeof s.sidebarWidth === 'number') out.sidebarWidth = clampSidebarWidth(s.sidebarWidth);
  if (typeof s.collapsed === 'boolean') out.collapsed = s.collapsed;
  if (s.nodeWidth && typeof s.nodeWidth === 'object' && !Array.isArray(s.nodeWidth)) {
    const nw: Record<string, string> = {};
    for (const [k, v] of Object.entries(s.nodeWidth as Record<string, unknown>)) if (typeof v === 'string') nw[k] = v;
    out.nodeWidth = nw;
  }
  return out;
}

let unsubscribePersist: (() => void) | null = null;

/**
 * Loads "tessamer:ui" over the defaults and from then on rewrites it on every change.
 * Called once by Providers after mounting; writing starts only after loading so an
 * early change cannot overwrite the stored value with defaults.
 */
export function loadPersistedUI(): void {
  let stored: Partial<PersistedUI> | null = null;
  let needsWrite = false;
  try {
    const text = storage()?.getItem(UI_STORAGE_KEY);
    if (text) {
      const raw = JSON.parse(text) as { version?: unknown };
      stored = migrateStoredUI(raw);
      needsWrite = raw?.version !== UI_STORE_VERSION;
    }
  } catch {
    stored = null;
  }
  if (stored) useUIStore.setState(stored);
  if (needsWrite) write(persistedPart(useUIStore.getState()));
  if (!unsubscribePersist) {
    unsubscribePersist = useUIStore.subscribe((s, prev) => {
      if (s.sidebarWidth !== prev.sidebarWidth || s.collapsed !== prev.collapsed || s.nodeWidth !== prev.nodeWidth) {
        write(persistedPart(s));
      }
    });
  }
}

/** Test helper: stop persisting and return the store to its defaults. */
export function resetUIStoreForTests(): void {
  unsubscribePersist?.();
  unsubscribePersist = null;
  useUIStore.setState({
    selection: null,
    peek: null,
    sidebarWidth: SIDEBAR_DEFAULT_WIDTH,
    collapsed: false,
    mobileNavOpen: false,
    theme: 'light',
    nodeWidth: {},
  });
}
