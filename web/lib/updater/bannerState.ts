import { openChannel, type ShellBridge } from './channel';

export type BannerState =
  | { kind: 'idle' }
  | { kind: 'available'; version: string; notes: string | null; run: () => void }
  | { kind: 'downloading'; version: string; pct: number | null }
  | { kind: 'ready'; version: string; relaunch: () => void }
  | { kind: 'error'; message: string };

export const IDLE: BannerState = { kind: 'idle' };

export interface Progress {
  received: number;
  total: number | null;
}

/** One download event applied to the running totals; `pct` is null while the size is unknown. */
export function applyDownloadEvent(p: Progress, event: unknown): { progress: Progress; pct?: number | null } {
  if (!event || typeof event !== 'object') return { progress: p };
  const { event: kind, data } = event as { event?: unknown; data?: Record<string, unknown> };
  if (kind === 'Started') {
    const len = data?.contentLength;
    return { progress: { ...p, total: typeof len === 'number' ? len : null } };
  }
  if (kind === 'Progress') {
    const chunk = data?.chunkLength;
    const received = p.received + (typeof chunk === 'number' && Number.isFinite(chunk) && chunk > 0 ? chunk : 0);
    return { progress: { ...p, received }, pct: percent(received, p.total) };
  }
  return { progress: p };
}

export function percent(received: number, total: number | null): number | null {
  // A size that is not a positive number is as good as unknown.
  if (typeof total !== 'number' || !Number.isFinite(total) || total <= 0) return null;
  return Math.min(100, Math.round((received / total) * 100));
}

export function errorText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e && typeof e === 'object' && 'message' in e && typeof (e as { message: unknown }).message === 'string') {
    return (e as { message: string }).message;
  }
  if (e instanceof Error) return e.message;
  try {
    return typeof e === 'object' && e !== null ? JSON.stringify(e) : String(e);
  } catch {
    return String(e);
  }
}

interface FoundUpdate {
  rid: number;
  version: string;
  notes: string | null;
}

function parseCheckResult(result: unknown): FoundUpdate | null {
  if (result === null || result === undefined) return null;
  const r = result as { rid?: unknown; version?: unknown; body?: unknown };
  if (typeof result !== 'object' || typeof r.rid !== 'number' || typeof r.version !== 'string') {
    throw new Error('unexpected check result');
  }
  const notes = typeof r.body === 'string' && r.body !== '' ? r.body : null;
  return { rid: r.rid, version: r.version, notes };
}

/**
 * Checks once for an update and drives the banner through its states. Returns the clean-up for
 * unmount: later answers are dropped, while a download already running in the shell goes on.
 */
export function startUpdateCheck(
  bridge: ShellBridge,
  setState: (s: BannerState) => void,
  warn: (...args: unknown[]) => void = console.warn,
): () => void {
  let alive = true;
  const set = (s: BannerState) => {
    if (alive) setState(s);
  };

  const relaunch = () => {
    bridge.invoke('plugin:process|restart').catch((e: unknown) => set({ kind: 'error', message: errorText(e) }));
  };

  const install = (update: FoundUpdate) => {
    let started = false;
    return () => {
      if (started || !alive) return;
      started = true;
      const { version } = update;
      let progress: Progress = { received: 0, total: null };
      set({ kind: 'downloading', version, pct: null });
      const onEvent = openChannel(bridge, (message) => {
        const step = applyDownloadEvent(progress, message);
        progress = step.progress;
        if (step.pct !== undefined) set({ kind: 'downloading', version, pct: step.pct });
      });
      let pending: Promise<unknown>;
      try {
        pending = bridge.invoke('plugin:updater|download_and_install', { onEvent, rid: update.rid });
      } catch (e) {
        pending = Promise.reject(e);
      }
      pending.then(
        () => set({ kind: 'ready', version, relaunch }),
        (e: unknown) => set({ kind: 'error', message: errorText(e) }),
      );
    };
  };

  let check: Promise<unknown>;
  try {
    check = bridge.invoke('plugin:updater|check', {});
  } catch (e) {
    check = Promise.reject(e);
  }
  check
    .then((result) => {
      if (!alive) return;
      const update = parseCheckResult(result);
      if (!update) return;
      set({ kind: 'available', version: update.version, notes: update.notes, run: install(update) });
    })
    .catch((e: unknown) => warn('[updater] check failed:', e));

  return () => {
    alive = false;
  };
}
