interface ShellInternals {
  invoke: (cmd: string, args?: Record<string, unknown>, options?: unknown) => Promise<unknown>;
}

export function shellInternals(): ShellInternals | null {
  if (typeof window === 'undefined' || !('__SHELL_INTERNALS__' in window)) return null;
  return (window as unknown as { __SHELL_INTERNALS__: ShellInternals }).__SHELL_INTERNALS__;
}

export function isDesktopShell(): boolean {
  return shellInternals() !== null;
}

export function nodeWindowLabel(path: string, now: number = Date.now()): string {
  return `node-${path.replace(/[^A-Za-z0-9_-]/g, '_')}-${now}`;
}

export function nodeWindowOptions(path: string, title: string | null | undefined, now: number = Date.now()) {
  return {
    label: nodeWindowLabel(path, now),
    parent: null,
    url: path,
    title: title ? `${title} · Tessamer` : 'Tessamer',
    dragDropEnabled: false,
    width: 1180,
    height: 820,
    minWidth: 900,
    minHeight: 600,
    center: true,
    resizable: true,
    focus: true,
    titleBarStyle: 'overlay',
    hiddenTitle: true,
  };
}

/** Opens a client path in a new shell window, or a new browser tab outside the shell. */
export function openNodeWindow(path: string, title?: string | null): void {
  const shell = shellInternals();
  if (!shell) {
    window.open(path, '_blank', 'noopener,noreferrer');
    return;
  }
  try {
    shell
      .invoke('plugin:webview|create_webview_window', { options: nodeWindowOptions(path, title) })
      .catch((err: unknown) => console.warn('[desktop] failed to open node window:', err));
  } catch (err) {
    console.warn('[desktop] failed to open node window:', err);
  }
}
