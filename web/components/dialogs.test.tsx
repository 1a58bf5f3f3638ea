// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { ConfirmDialog } from './ConfirmDialog';
import { DrillMenu } from './DrillMenu';
import { resolveDrillPath, type MenuPanel } from './drillPath';

afterEach(cleanup);

describe('ConfirmDialog', () => {
  it('runs a slow confirmation once for two quick Enter presses', async () => {
    let release!: () => void;
    const onConfirm = vi.fn(() => new Promise<void>((r) => (release = r)));
    render(<ConfirmDialog title="노드 삭제" message={'첫 줄\n둘째 줄'} danger onConfirm={onConfirm} onCancel={() => {}} />);
    fireEvent.keyDown(window, { key: 'Enter' });
    fireEvent.keyDown(window, { key: 'Enter' });
    expect(onConfirm).toHaveBeenCalledTimes(1);
    expect((screen.getByText('확인') as HTMLButtonElement).disabled).toBe(true);
    await act(async () => release());
    expect((screen.getByText('확인') as HTMLButtonElement).disabled).toBe(false);
    expect(screen.getByRole('alertdialog')).toBeTruthy();
  });

  it('stays open and usable after a failed confirmation', async () => {
    const onConfirm = vi.fn().mockRejectedValueOnce(new Error('x')).mockResolvedValueOnce(undefined);
    render(<ConfirmDialog title="t" message="m" confirmLabel="삭제" onConfirm={onConfirm} onCancel={() => {}} />);
    await act(async () => fireEvent.click(screen.getByText('삭제')));
    expect((screen.getByText('삭제') as HTMLButtonElement).disabled).toBe(false);
    await act(async () => fireEvent.click(screen.getByText('삭제')));
    expect(onConfirm).toHaveBeenCalledTimes(2);
  });

  it('cancels on Escape, the cancel button and a press outside, not inside', () => {
    const onCancel = vi.fn();
    render(<ConfirmDialog title="t" message="m" onConfirm={() => {}} onCancel={onCancel} />);
    fireEvent.mouseDown(screen.getByRole('alertdialog'));
    expect(onCancel).not.toHaveBeenCalled();
    fireEvent.keyDown(window, { key: 'Escape' });
    fireEvent.click(screen.getByText('취소'));
    fireEvent.mouseDown(screen.getByRole('alertdialog').parentElement!);
    expect(onCancel).toHaveBeenCalledTimes(3);
  });
});

describe('DrillMenu', () => {
  const tree = (onClose = () => {}, withDrill = true): MenuPanel => ({
    items: [
      { kind: 'action', key: 'stay', label: '머무르기', onSelect: () => {}, after: 'stay' },
      ...(withDrill
        ? [
            {
              kind: 'drill' as const,
              key: 'color',
              label: '색상',
              panel: {
                title: '색상',
                items: [
                  { kind: 'radio' as const, key: 'red', label: '빨강', selected: false, onSelect: () => {} },
                  {
                    kind: 'drill' as const,
                    key: 'more',
                    label: '더 보기',
                    panel: { title: '더', items: [{ kind: 'note' as const, key: 'n', label: '깊은 곳' }] },
                  },
                ],
              },
            },
          ]
        : []),
      { kind: 'separator', key: 's' },
      { kind: 'action', key: 'close', label: '닫기', onSelect: onClose },
    ],
  });

  it('falls back to the nearest panel that still exists', () => {
    const root = tree();
    expect(resolveDrillPath(root, ['color', 'more']).depth).toBe(3);
    const gone = resolveDrillPath(tree(undefined, false), ['color', 'more']);
    expect(gone.depth).toBe(1);
    expect(gone.followed).toEqual([]);
    expect(resolveDrillPath(root, ['color', 'red', 'x'])).toMatchObject({ depth: 2, followed: ['color'] });
  });

  it('shows the parent panel when the drill item disappears', () => {
    const { rerender } = render(<DrillMenu root={tree()} onClose={() => {}} />);
    fireEvent.click(screen.getByText('색상'));
    expect(screen.getByText('빨강')).toBeTruthy();
    rerender(<DrillMenu root={tree(undefined, false)} onClose={() => {}} />);
    expect(screen.queryByText('빨강')).toBeNull();
    expect(screen.getByText('머무르기')).toBeTruthy();
  });

  it('keeps the panel for "stay", pops for a radio, and closes for a plain action', () => {
    const onClose = vi.fn();
    function Host() {
      const [open, setOpen] = useState(true);
      return open ? <DrillMenu root={tree(() => {})} onClose={() => { onClose(); setOpen(false); }} /> : null;
    }
    render(<Host />);
    fireEvent.click(screen.getByText('머무르기'));
    expect(screen.getByText('머무르기')).toBeTruthy();
    fireEvent.click(screen.getByText('색상'));
    fireEvent.click(screen.getByText('빨강'));
    expect(screen.getByText('머무르기')).toBeTruthy();
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(screen.getByText('닫기'));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('goes back one level on Escape and closes at the root', () => {
    const onClose = vi.fn();
    render(<DrillMenu root={tree()} onClose={onClose} />);
    fireEvent.click(screen.getByText('색상'));
    fireEvent.click(screen.getByText('더 보기'));
    expect(screen.getByText('깊은 곳')).toBeTruthy();
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.getByText('빨강')).toBeTruthy();
    fireEvent.click(screen.getByLabelText('뒤로'));
    expect(screen.getByText('머무르기')).toBeTruthy();
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});
