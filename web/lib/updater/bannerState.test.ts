import { describe, expect, it, vi } from 'vitest';
import { applyDownloadEvent, errorText, percent, startUpdateCheck, type BannerState, type Progress } from './bannerState';
import { openChannel } from './channel';
import { fakeBridge } from './fakeBridge';

const tick = () => new Promise((r) => setTimeout(r, 0));

describe('download progress', () => {
  const cases: { name: string; events: unknown[]; pcts: (number | null)[] }[] = [
    {
      name: 'known size',
      events: [{ event: 'Started', data: { contentLength: 1000 } }, ...[250, 250, 500].map((n) => ({ event: 'Progress', data: { chunkLength: n } })), { event: 'Finished' }],
      pcts: [25, 50, 100],
    },
    { name: 'rounded', events: [{ event: 'Started', data: { contentLength: 3 } }, { event: 'Progress', data: { chunkLength: 1 } }], pcts: [33] },
    {
      name: 'more bytes than announced is capped',
      events: [{ event: 'Started', data: { contentLength: 100 } }, { event: 'Progress', data: { chunkLength: 80 } }, { event: 'Progress', data: { chunkLength: 80 } }],
      pcts: [80, 100],
    },
    { name: 'unknown size', events: [{ event: 'Started', data: { contentLength: null } }, { event: 'Progress', data: { chunkLength: 10 } }], pcts: [null] },
    { name: 'missing size', events: [{ event: 'Started', data: {} }, { event: 'Progress', data: { chunkLength: 10 } }], pcts: [null] },
    { name: 'zero size', events: [{ event: 'Started', data: { contentLength: 0 } }, { event: 'Progress', data: { chunkLength: 10 } }], pcts: [null] },
    { name: 'progress before start', events: [{ event: 'Progress', data: { chunkLength: 10 } }], pcts: [null] },
    { name: 'junk is ignored', events: [null, 'x', { event: 'Other' }, { event: 'Finished' }], pcts: [] },
  ];
  it.each(cases)('$name', ({ events, pcts }) => {
    let p: Progress = { received: 0, total: null };
    const seen: (number | null)[] = [];
    for (const e of events) {
      const step = applyDownloadEvent(p, e);
      p = step.progress;
      if (step.pct !== undefined) seen.push(step.pct);
    }
    expect(seen).toEqual(pcts);
  });

  it.each([
    [0, 10, 0],
    [5, 10, 50],
    [999, 1000, 100],
    [2000, 1000, 100],
    [5, null, null],
    [5, -1, null],
  ] as const)('percent(%s, %s) = %s', (received, total, want) => {
    expect(percent(received, total)).toBe(want);
  });
});

describe('errorText', () => {
  it.each([
    ['Failed to move the new app into place', 'Failed to move the new app into place'],
    [{ message: 'The signature verification failed' }, 'The signature verification failed'],
    [new Error('boom'), 'boom'],
    [42, '42'],
    [{ code: 1 }, '{"code":1}'],
  ] as [unknown, string][])('%j', (e, want) => {
    expect(errorText(e)).toBe(want);
  });
});

describe('channel', () => {
  it('delivers in index order and lets go of the callback after the end', () => {
    const f = fakeBridge();
    const got: unknown[] = [];
    const ch = openChannel(f.bridge, (m) => got.push(m));
    expect(JSON.stringify({ onEvent: ch })).toBe(`{"onEvent":"__CHANNEL__:${ch.id}"}`);
    const cb = f.callbacks.get(ch.id)!;
    cb({ index: 1, message: 'b' });
    expect(got).toEqual([]);
    cb({ index: 0, message: 'a' });
    expect(got).toEqual(['a', 'b']);
    expect(f.callbacks.has(ch.id)).toBe(true);
    cb({ index: 2, end: true });
    expect(f.callbacks.has(ch.id)).toBe(false);
  });

  it('holds messages until the end marker that arrived first', () => {
    const f = fakeBridge();
    const got: unknown[] = [];
    const ch = openChannel(f.bridge, (m) => got.push(m));
    const cb = f.callbacks.get(ch.id)!;
    cb({ index: 2, end: true });
    cb({ index: 1, message: 'b' });
    expect(f.callbacks.has(ch.id)).toBe(true);
    cb({ index: 0, message: 'a' });
    cb({ index: 0, message: 'again' });
    expect(got).toEqual(['a', 'b']);
    expect(f.callbacks.has(ch.id)).toBe(false);
  });
});

function harness() {
  const f = fakeBridge();
  const states: BannerState[] = [];
  const warn = vi.fn();
  const dispose = startUpdateCheck(f.bridge, (s) => states.push(s), warn);
  const last = () => states[states.length - 1];
  return { ...f, states, warn, dispose, last };
}

const found = { rid: 7, currentVersion: '0.2.5', version: '0.2.6', date: '2025-01-01T00:00:00Z', rawJson: {} };

describe('update check', () => {
  it('sends one check with empty arguments', () => {
    const h = harness();
    expect(h.calls.map((c) => [c.cmd, c.args])).toEqual([['plugin:updater|check', {}]]);
  });

  it.each([
    { name: 'no update', result: null, want: undefined, warned: false },
    { name: 'with notes', result: { ...found, body: '- 고침\n- 새 기능' }, want: { kind: 'available', version: '0.2.6', notes: '- 고침\n- 새 기능' }, warned: false },
    { name: 'empty notes count as none', result: { ...found, body: '' }, want: { kind: 'available', version: '0.2.6', notes: null }, warned: false },
    { name: 'without body', result: found, want: { kind: 'available', version: '0.2.6', notes: null }, warned: false },
    { name: 'malformed answer', result: { version: 3 }, want: undefined, warned: true },
  ])('$name', async ({ result, want, warned }) => {
    const h = harness();
    h.call('plugin:updater|check').resolve(result);
    await tick();
    if (want) expect(h.last()).toMatchObject(want);
    else expect(h.states).toEqual([]);
    expect(h.warn.mock.calls.length > 0).toBe(warned);
  });

  it('warns on a failed check and shows nothing', async () => {
    const h = harness();
    h.call('plugin:updater|check').reject('Could not fetch a valid release JSON from the remote');
    await tick();
    expect(h.states).toEqual([]);
    expect(h.warn).toHaveBeenCalledWith('[updater] check failed:', 'Could not fetch a valid release JSON from the remote');
  });

  it('drops an answer that comes after unmount', async () => {
    const h = harness();
    h.dispose();
    h.call('plugin:updater|check').resolve(found);
    await tick();
    expect(h.states).toEqual([]);
  });
});

async function available() {
  const h = harness();
  h.call('plugin:updater|check').resolve(found);
  await tick();
  const s = h.last();
  if (s.kind !== 'available') throw new Error('not available');
  return { ...h, run: s.run };
}

describe('installation', () => {
  it('goes from downloading through progress to ready, then restarts', async () => {
    const h = await available();
    h.run();
    expect(h.last()).toEqual({ kind: 'downloading', version: '0.2.6', pct: null });
    const dl = h.call('plugin:updater|download_and_install');
    expect(dl.args.rid).toBe(7);
    const ch = h.channelOf('plugin:updater|download_and_install');
    ch.send(0, { event: 'Started', data: { contentLength: 200 } });
    ch.send(2, { event: 'Progress', data: { chunkLength: 100 } });
    expect(h.last()).toEqual({ kind: 'downloading', version: '0.2.6', pct: null });
    ch.send(1, { event: 'Progress', data: { chunkLength: 50 } });
    expect(h.states.slice(-2)).toEqual([
      { kind: 'downloading', version: '0.2.6', pct: 25 },
      { kind: 'downloading', version: '0.2.6', pct: 75 },
    ]);
    ch.send(3, { event: 'Finished' });
    ch.end(4);
    expect(ch.registered()).toBe(false);
    dl.resolve(null);
    await tick();
    const ready = h.last();
    expect(ready).toMatchObject({ kind: 'ready', version: '0.2.6' });
    if (ready.kind !== 'ready') return;
    ready.relaunch();
    expect(h.calls.map((c) => c.cmd)).toEqual(['plugin:updater|check', 'plugin:updater|download_and_install', 'plugin:process|restart']);
    expect(h.calls[2].args).toEqual({});
  });

  it.each([
    ['Failed to move the new app into place', 'Failed to move the new app into place'],
    [{ message: 'The signature was created with a different key than the one provided' }, 'The signature was created with a different key than the one provided'],
  ] as [unknown, string][])('shows the failure %j', async (err, message) => {
    const h = await available();
    h.run();
    h.call('plugin:updater|download_and_install').reject(err);
    await tick();
    expect(h.last()).toEqual({ kind: 'error', message });
  });

  it('starts one installation for repeated presses', async () => {
    const h = await available();
    h.run();
    h.run();
    expect(h.calls.filter((c) => c.cmd === 'plugin:updater|download_and_install')).toHaveLength(1);
  });

  it('shows nothing more once unmounted mid-download', async () => {
    const h = await available();
    h.run();
    const n = h.states.length;
    h.dispose();
    h.channelOf('plugin:updater|download_and_install').send(0, { event: 'Started', data: { contentLength: 10 } });
    h.call('plugin:updater|download_and_install').resolve(null);
    await tick();
    expect(h.states).toHaveLength(n);
  });

  it('shows a refused restart as a failure', async () => {
    const h = await available();
    h.run();
    h.call('plugin:updater|download_and_install').resolve(null);
    await tick();
    const ready = h.last();
    if (ready.kind !== 'ready') throw new Error('not ready');
    ready.relaunch();
    h.call('plugin:process|restart').reject('plugin:process|restart not allowed');
    await tick();
    expect(h.last()).toEqual({ kind: 'error', message: 'plugin:process|restart not allowed' });
  });
});
