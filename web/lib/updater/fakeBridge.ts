import type { ShellBridge } from './channel';

interface Call {
  cmd: string;
  args: Record<string, unknown>;
  resolve: (v: unknown) => void;
  reject: (e: unknown) => void;
}

/** An in-memory stand-in for the shell side of the script bridge, for unit tests. */
export function fakeBridge() {
  const callbacks = new Map<number, (data: unknown) => void>();
  const calls: Call[] = [];
  let nextId = 1;
  const bridge: ShellBridge = {
    invoke: (cmd, args = {}) =>
      new Promise((resolve, reject) => {
        // Arguments cross the bridge as JSON, as in the shell.
        calls.push({ cmd, args: JSON.parse(JSON.stringify(args)), resolve, reject });
      }),
    transformCallback: (fn) => {
      const id = nextId++;
      callbacks.set(id, fn);
      return id;
    },
    unregisterCallback: (id) => {
      callbacks.delete(id);
    },
  };
  const call = (cmd: string) => {
    const c = calls.find((x) => x.cmd === cmd);
    if (!c) throw new Error(`no call to ${cmd}`);
    return c;
  };
  const channelOf = (cmd: string, arg = 'onEvent') => {
    const ref = call(cmd).args[arg];
    const m = typeof ref === 'string' ? /^__CHANNEL__:(\d+)$/.exec(ref) : null;
    if (!m) throw new Error(`no channel in ${cmd}`);
    const id = Number(m[1]);
    return {
      id,
      send: (index: number, message: unknown) => callbacks.get(id)?.({ index, message }),
      end: (index: number) => callbacks.get(id)?.({ index, end: true }),
      registered: () => callbacks.has(id),
    };
  };
  return { bridge, calls, call, channelOf, callbacks };
}
