// @vitest-environment jsdom
import { describe, expect, it, vi, afterEach } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { MenuValueEditor, moveOption, toggleMulti } from './MenuValueEditor';
import type { PropertyEntry } from '@/lib/node-model';

afterEach(cleanup);

describe('value editors', () => {
  it('a text property reports once when the field is left, and not again unchanged', () => {
    const onValue = vi.fn();
    const p: PropertyEntry = { id: 'p', name: '메모', type: 'text', value: 'hello' };
    render(<MenuValueEditor property={p} onValue={onValue} />);
    const area = screen.getByPlaceholderText('비어 있음');
    fireEvent.change(area, { target: { value: '' } });
    expect(onValue).not.toHaveBeenCalled();
    fireEvent.blur(area);
    fireEvent.blur(area);
    expect(onValue).toHaveBeenCalledExactlyOnceWith('');
  });
  it('removing the last multi-select item reports null', () => {
    expect(toggleMulti(['a'], 'a')).toBeNull();
    expect(toggleMulti(null, 'a')).toEqual(['a']);
    const onValue = vi.fn();
    render(<MenuValueEditor property={{ id: 'p', name: 't', type: 'multi_select', value: ['a'], options: ['a', 'b'] }} onValue={onValue} onOptions={() => {}} />);
    fireEvent.click(screen.getByText('a'));
    expect(onValue).toHaveBeenCalledWith(null);
  });
  it('status ignores stored options', () => {
    render(<MenuValueEditor property={{ id: 'p', name: 's', type: 'status', value: null, options: ['x'] }} onValue={() => {}} />);
    expect(screen.queryByText('x')).toBeNull();
    expect(screen.getByText('대기')).toBeTruthy();
  });
  it('moves an option to the target index', () => {
    expect(moveOption(['a', 'b', 'c'], 0, 2)).toEqual(['b', 'c', 'a']);
    expect(moveOption(['a', 'b', 'c'], 2, 0)).toEqual(['c', 'a', 'b']);
  });
});
