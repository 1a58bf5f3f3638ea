/** The part of the shell's script bridge the client relies on. */
export interface ShellBridge {
  invoke: (cmd: string, args?: Record<string, unknown>, options?: unknown) => Promise<unknown>;
  transformCallback: (fn: (data: unknown) => void, once?: boolean) => number;
  unregisterCallback?: (id: number) => void;
}

export function shellBridge(): ShellBridge | null {
  if (typeof window === 'undefined' || !Object.prototype.hasOwnProperty.call(window, '__SHELL_INTERNALS__')) return null;
  const b = (window as unknown as { __SHELL_INTERNALS__?: Partial<ShellBridge> }).__SHELL_INTERNALS__;
  if (!b || typeof b.invoke !== 'function' || typeof b.transformCallback !== 'function') return null;
  return b as ShellBridge;
}

export interface ShellChannel {
  readonly id: number;
  toJSON(): string;
}

/**
 * A channel argument for a bridge command. The shell may deliver {index, message} out of order
 * (background tasks), so messages are held until their turn; the callback goes after {index, end}.
 */
export function openChannel(bridge: ShellBridge, onMessage: (message: unknown) => void): ShellChannel {
  let next = 0;
  let endIndex: number | null = null;
  const pending = new Map<number, unknown>();
  const id = bridge.transformCallback((data) => {
    if (!data || typeof data !== 'object') return;
    const msg = data as { index?: unknown; message?: unknown; end?: unknown };
    if (typeof msg.index !== 'number' || !Number.isInteger(msg.index) || msg.index < next) return;
    if (msg.end) endIndex = msg.index;
    else pending.set(msg.index, msg.message);
    while (pending.has(next)) {
      const m = pending.get(next);
      pending.delete(next);
      next++;
      onMessage(m);
    }
    if (endIndex !== null && next >= endIndex) bridge.unregisterCallback?.(id);
  });
  return { id, toJSON: () => `__CHANNEL__:${id}` };
}
