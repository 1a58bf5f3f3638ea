// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import type { PropertyDef, PropertyType, View } from '@/lib/node-model';
import { DrillMenu } from '../DrillMenu';
import { viewSettingItems, viewSettingSwitches, type OwnPropertyActions } from './ViewSettingsMenu';

afterEach(cleanup);

const def = (id: string, name: string, type: PropertyType): PropertyDef => ({ id, name, type, options: [], sort: 0, key: null, isSystem: false, defaultValue: null, scopeGroups: null });
const defs = [def('s', '상태', 'status'), def('d', '마감', 'date')];
const baseView: View = {
  id: 'v1', workspaceId: 'ws', name: '보드', layout: 'board', filter: [], dateProp: null, visibleProps: ['상태'], calendarMode: 'month', fullTitle: false,
  colorProp: null, sortProp: 'title', sortDir: 'desc', membership: 'placed', graphMode: 'board', snap: false, isDefault: false,
};
const own: OwnPropertyActions = { add: () => {}, setValue: () => {}, rename: () => {}, setOptions: () => {}, remove: () => {} };

function open(view: View) {
  const change = vi.fn();
  const root = { header: viewSettingSwitches(view, change), items: viewSettingItems({ view, defs, viewNodes: [], ownProperties: [], change, own }) };
  render(<DrillMenu root={root} onClose={() => {}} />);
  return change;
}
const rowLabels = () => screen.getAllByRole('menuitem').map((b) => b.textContent);

describe('view settings in the options menu', () => {
  it('a board offers magnet mode and no calendar entries', () => {
    const change = open(baseView);
    expect(rowLabels()).toEqual(['속성 편집0', '카드에 표시할 속성1', '필터0', '색상 기준']);
    fireEvent.click(screen.getByRole('menuitemcheckbox', { name: '자석 모드' }));
    expect(change).toHaveBeenCalledExactlyOnceWith({ snap: true });
  });

  it('a calendar adds the date and sort entries with their values', () => {
    open({ ...baseView, layout: 'calendar' });
    expect(rowLabels()).toEqual(['속성 편집0', '카드에 표시할 속성1', '필터0', '색상 기준', '날짜 속성마감', '정렬제목 ↓']);
    expect(screen.getByRole('menuitemcheckbox', { name: '제목 전문 표시' })).toBeTruthy();
  });

  it('choosing a colour property saves it and returns to the menu', () => {
    const change = open(baseView);
    fireEvent.click(screen.getByText('색상 기준'));
    fireEvent.click(screen.getByRole('menuitemradio', { name: '상태' }));
    expect(change).toHaveBeenCalledExactlyOnceWith({ colorProp: '상태' });
    expect(screen.getByText('필터')).toBeTruthy();
  });

  it('card toggles add and remove names and keep the panel open', () => {
    const change = open(baseView);
    fireEvent.click(screen.getByText('카드에 표시할 속성'));
    fireEvent.click(screen.getByRole('menuitemcheckbox', { name: '상태' }));
    fireEvent.click(screen.getByRole('menuitemcheckbox', { name: '마감' }));
    expect(change.mock.calls).toEqual([[{ visibleProps: [] }], [{ visibleProps: ['상태', '마감'] }]]);
  });

  it('leaving the filter panel saves a pending rule at once', () => {
    const change = open(baseView);
    fireEvent.click(screen.getByText('필터'));
    fireEvent.click(screen.getByText('조건 추가'));
    fireEvent.change(screen.getByLabelText('속성'), { target: { value: 'title' } });
    fireEvent.change(screen.getByLabelText('값'), { target: { value: '회의' } });
    expect(change).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('button', { name: '뒤로' }));
    expect(change).toHaveBeenCalledExactlyOnceWith({ filter: [{ property: 'title', op: 'contains', value: '회의' }] });
  });
});
