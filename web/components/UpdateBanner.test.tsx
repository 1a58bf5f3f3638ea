// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { UpdateBanner, UpdateBannerView } from './UpdateBanner';
import type { BannerState } from '@/lib/updater/bannerState';
import { fakeBridge } from '@/lib/updater/fakeBridge';

afterEach(() => {
  cleanup();
  delete (window as unknown as Record<string, unknown>).__SHELL_INTERNALS__;
  vi.restoreAllMocks();
});

const view = (state: BannerState, onDismiss = () => {}) => render(<UpdateBannerView state={state} onDismiss={onDismiss} />);
const fill = () => (screen.getByTestId('update-progress') as HTMLElement).style.width;

describe('UpdateBannerView', () => {
  it('renders nothing when idle', () => {
    const { container } = view({ kind: 'idle' });
    expect(container.innerHTML).toBe('');
  });

  it('available with notes keeps their line breaks', () => {
    view({ kind: 'available', version: '0.2.6', notes: '첫 줄\n둘째 줄', run: () => {} });
    const status = screen.getByRole('status');
    expect(status.textContent).toContain('업데이트 있음 · v0.2.6');
    expect(screen.getByText((_, el) => el?.textContent === '첫 줄\n둘째 줄' && el.children.length === 0)).toBeTruthy();
  });

  it('available without notes shows the heading and two buttons only', () => {
    const run = vi.fn();
    const dismiss = vi.fn();
    view({ kind: 'available', version: '0.2.6', notes: null, run }, dismiss);
    const status = screen.getByRole('status');
    expect(status.textContent).toBe('업데이트 있음 · v0.2.6지금 업데이트나중에');
    fireEvent.click(screen.getByText('지금 업데이트'));
    fireEvent.click(screen.getByText('나중에'));
    expect(run).toHaveBeenCalledTimes(1);
    expect(dismiss).toHaveBeenCalledTimes(1);
  });

  it.each([
    { pct: null, heading: '다운로드 중… ', width: '40%' },
    { pct: 0, heading: '다운로드 중… 0%', width: '0%' },
    { pct: 37, heading: '다운로드 중… 37%', width: '37%' },
    { pct: 100, heading: '다운로드 중… 100%', width: '100%' },
  ])('downloading $pct', ({ pct, heading, width }) => {
    view({ kind: 'downloading', version: '0.2.6', pct });
    expect(screen.getByRole('status').textContent).toBe(heading);
    expect(fill()).toBe(width);
    expect(screen.queryByRole('button')).toBeNull();
  });

  it('ready offers the restart', () => {
    const relaunch = vi.fn();
    view({ kind: 'ready', version: '0.2.6', relaunch });
    expect(screen.getByRole('status').textContent).toBe('v0.2.6 설치 완료재시작하여 적용');
    fireEvent.click(screen.getByText('재시작하여 적용'));
    expect(relaunch).toHaveBeenCalledTimes(1);
  });

  it('error shows the message and closes', () => {
    const dismiss = vi.fn();
    view({ kind: 'error', message: 'Failed to move the new app into place' }, dismiss);
    expect(screen.getByRole('status').textContent).toBe('업데이트 실패Failed to move the new app into place닫기');
    fireEvent.click(screen.getByText('닫기'));
    expect(dismiss).toHaveBeenCalledTimes(1);
  });
});

describe('UpdateBanner', () => {
  it('outside the shell renders nothing and asks nothing', async () => {
    const { container } = render(<UpdateBanner />);
    await act(async () => {});
    expect(container.innerHTML).toBe('');
  });

  it('in the shell walks from the check to the restart, capping progress at 100 %', async () => {
    const f = fakeBridge();
    Object.defineProperty(window, '__SHELL_INTERNALS__', { value: f.bridge, configurable: true });
    const { container } = render(<UpdateBanner />);
    expect(container.innerHTML).toBe('');
    await act(async () => f.call('plugin:updater|check').resolve({ rid: 1, currentVersion: '0.2.5', version: '0.2.6', body: '' }));
    expect(screen.getByRole('status').textContent).toBe('업데이트 있음 · v0.2.6지금 업데이트나중에');

    fireEvent.click(screen.getByText('지금 업데이트'));
    expect(screen.getByRole('status').textContent).toBe('다운로드 중… ');
    expect(fill()).toBe('40%');
    const ch = f.channelOf('plugin:updater|download_and_install');
    act(() => {
      ch.send(0, { event: 'Started', data: { contentLength: 10 } });
      ch.send(1, { event: 'Progress', data: { chunkLength: 4 } });
    });
    expect(screen.getByRole('status').textContent).toBe('다운로드 중… 40%');
    act(() => ch.send(2, { event: 'Progress', data: { chunkLength: 9 } }));
    expect(screen.getByRole('status').textContent).toBe('다운로드 중… 100%');
    expect(fill()).toBe('100%');

    await act(async () => f.call('plugin:updater|download_and_install').resolve(null));
    fireEvent.click(screen.getByText('재시작하여 적용'));
    expect(f.calls.map((c) => c.cmd)).toContain('plugin:process|restart');
  });

  it('"나중에" hides the banner', async () => {
    const f = fakeBridge();
    Object.defineProperty(window, '__SHELL_INTERNALS__', { value: f.bridge, configurable: true });
    const { container } = render(<UpdateBanner />);
    await act(async () => f.call('plugin:updater|check').resolve({ rid: 1, version: '0.2.6' }));
    fireEvent.click(screen.getByText('나중에'));
    expect(container.innerHTML).toBe('');
    expect(f.calls).toHaveLength(1);
  });
});
