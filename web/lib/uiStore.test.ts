// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from 'vitest';
import { loadPersistedUI, resetUIStoreForTests, UI_STORAGE_KEY, useUIStore } from './uiStore';
import { readStoredTheme, THEME_KEY } from './theme';

const stored = () => JSON.parse(localStorage.getItem(UI_STORAGE_KEY) ?? 'null');

beforeEach(() => {
  localStorage.clear();
  resetUIStoreForTests();
  document.documentElement.className = '';
});

describe('UI store persistence', () => {
  it('loads version 1 without its route fields and writes it back as version 2', () => {
    localStorage.setItem(
      UI_STORAGE_KEY,
      JSON.stringify({ state: { workspaceId: 'ws', activeViewId: 'v', openNodeId: 'n', sidebarWidth: 400, collapsed: true }, version: 1 }),
    );
    loadPersistedUI();
    const s = useUIStore.getState();
    expect(s.sidebarWidth).toBe(400);
    expect(s.collapsed).toBe(true);
    expect(s.nodeWidth).toEqual({});
    expect(stored()).toEqual({ state: { sidebarWidth: 400, collapsed: true, nodeWidth: {} }, version: 2 });
  });

  it('merges stored fields over the defaults and rewrites the key on every change', () => {
    localStorage.setItem(UI_STORAGE_KEY, JSON.stringify({ state: { collapsed: true }, version: 2 }));
    loadPersistedUI();
    expect(useUIStore.getState().sidebarWidth).toBe(328);
    useUIStore.getState().setSidebarWidth(300);
    useUIStore.getState().setNodeWidth('n1', 'wide');
    useUIStore.getState().toggleCollapsed();
    expect(stored()).toEqual({ state: { sidebarWidth: 300, collapsed: false, nodeWidth: { n1: 'wide' } }, version: 2 });
  });

  it('does not persist selection, peek or the mobile drawer', () => {
    loadPersistedUI();
    useUIStore.getState().selectNode('n1');
    useUIStore.getState().openMobileNav();
    expect(localStorage.getItem(UI_STORAGE_KEY)).toBeNull();
  });

  it('does not write before loading', () => {
    useUIStore.getState().setSidebarWidth(500);
    expect(localStorage.getItem(UI_STORAGE_KEY)).toBeNull();
  });

  it('ignores unreadable stored text', () => {
    localStorage.setItem(UI_STORAGE_KEY, '{broken');
    loadPersistedUI();
    expect(useUIStore.getState().sidebarWidth).toBe(328);
  });

  it.each([
    [100, 248],
    [248, 248],
    [600, 520],
    [400, 400],
  ])('clamps width %i to %i', (w, want) => {
    useUIStore.getState().setSidebarWidth(w);
    expect(useUIStore.getState().sidebarWidth).toBe(want);
  });

  it('keeps working in memory when storage throws', () => {
    const orig = Storage.prototype.setItem;
    Storage.prototype.setItem = () => {
      throw new Error('full');
    };
    try {
      loadPersistedUI();
      useUIStore.getState().setSidebarWidth(333);
      useUIStore.getState().setTheme('dark');
      expect(useUIStore.getState().sidebarWidth).toBe(333);
      expect(document.documentElement.classList.contains('dark')).toBe(true);
    } finally {
      Storage.prototype.setItem = orig;
    }
  });
});

describe('theme', () => {
  it('reads "dark" only when stored as dark', () => {
    expect(readStoredTheme()).toBe('light');
    localStorage.setItem(THEME_KEY, 'dark');
    expect(readStoredTheme()).toBe('dark');
    localStorage.setItem(THEME_KEY, 'blue');
    expect(readStoredTheme()).toBe('light');
  });
  it('applies and stores the theme', () => {
    useUIStore.getState().toggleTheme();
    expect(document.documentElement.classList.contains('dark')).toBe(true);
    expect(localStorage.getItem(THEME_KEY)).toBe('dark');
    useUIStore.getState().toggleTheme();
    expect(document.documentElement.classList.contains('dark')).toBe(false);
    expect(localStorage.getItem(THEME_KEY)).toBe('light');
  });
});
