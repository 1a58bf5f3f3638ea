import { describe, expect, it } from 'vitest';
import type { PropertyDef, PropertyEntry, PropertyType, View } from '../node-model/types';
import { withPropertyValue } from '../properties/properties';
import { cardPropertyChoices, colorPropChoices, effectiveDateProp, seedForView, sortSummary, toggleVisibleProp } from './settings';

const def = (id: string, name: string, type: PropertyType = 'text', extra: Partial<PropertyDef> = {}): PropertyDef => ({
  id, name, type, options: [], sort: 0, key: null, isSystem: false, defaultValue: null, scopeGroups: null, ...extra,
});
const group = def('group', '소속', 'multi_select', { key: 'group', isSystem: true, defaultValue: '미분류', options: ['미분류'] });

describe('card property choices', () => {
  it('lists node properties once per name, adds global definitions, and sorts in Korean order', () => {
    const defs = [group, def('d1', '마감', 'date'), def('d2', '상태', 'status', { scopeGroups: ['팀'] }), def('d3', '가격', 'number', { scopeGroups: ['다른'] })];
    const nodes = [{ properties: [{ id: 'group', name: '소속', type: 'multi_select', value: ['팀'] } as PropertyEntry] }, { properties: [] }];
    expect(cardPropertyChoices(nodes, defs)).toEqual([
      { name: '마감', type: 'date' },
      { name: '상태', type: 'status' },
      { name: '소속', type: 'multi_select' },
    ]);
  });
  it('without nodes or definitions there is nothing to choose', () => {
    expect(cardPropertyChoices([], [])).toEqual([]);
  });
});

describe('view setting rules', () => {
  it.each([
    [['Status'], 'STATUS', []],
    [['상태', 'Due', 'DUE'], 'due', ['상태']],
    [[], '상태', ['상태']],
  ])('toggling %j with %s gives %j', (list, name, expected) => expect(toggleVisibleProp(list, name)).toEqual(expected));

  it('offers status, select, multi-select and checkbox definitions for colour, once per name', () => {
    const defs = [def('1', '상태', 'status'), def('2', '메모'), def('3', '완료', 'checkbox'), def('4', '상태', 'select'), def('5', '태그', 'multi_select')];
    expect(colorPropChoices(defs).map((d) => d.id)).toEqual(['1', '3', '5']);
  });

  it('falls back to the first date definition when the chosen one is unset or gone', () => {
    const defs = [def('1', '시작', 'date'), def('2', '마감', 'date')];
    expect(effectiveDateProp({ dateProp: '마감' }, defs)).toBe('마감');
    expect(effectiveDateProp({ dateProp: 'gone' }, defs)).toBe('시작');
    expect(effectiveDateProp({ dateProp: null }, [])).toBeNull();
  });

  it.each([
    [{ sortProp: null, sortDir: 'asc' }, undefined],
    [{ sortProp: 'title', sortDir: 'asc' }, '제목 ↑'],
    [{ sortProp: '마감', sortDir: 'desc' }, '마감 ↓'],
  ] as [Pick<View, 'sortProp' | 'sortDir'>, string | undefined][])('sort summary of %j', (v, expected) => expect(sortSummary(v)).toBe(expected));
});

describe('seeding a new node from its view', () => {
  const defs = [def('s', '상태', 'status'), def('t', '태그', 'multi_select')];
  it('gives the values of the equality rules and keeps given properties after them', () => {
    const view = { filter: [{ property: '상태', op: 'eq' as const, value: '진행' }, { property: 'title', op: 'contains' as const, value: 'x' }] };
    const given: PropertyEntry = { id: 't', name: '태그', type: 'multi_select', value: ['a'] };
    expect(seedForView(view, defs, [given])).toEqual([{ id: 's', name: '상태', type: 'status', value: '진행' }, given]);
  });
  it('gives nothing without a view or a filter', () => {
    expect(seedForView(null, defs)).toEqual([]);
    expect(seedForView({ filter: [] }, defs)).toEqual([]);
  });
});

describe('setting one stored value', () => {
  const prop = { id: 'd1', name: '상태', type: 'status' as const };
  it.each([
    ['by id', [{ id: 'd1', name: 'old', type: 'status', value: '대기' }], [{ id: 'd1', name: 'old', type: 'status', value: '진행' }]],
    ['by name, taking the definition id', [{ id: 'x', name: '상태', type: 'status', value: null }], [{ id: 'd1', name: '상태', type: 'status', value: '진행' }]],
    ['appended when absent', [], [{ id: 'd1', name: '상태', type: 'status', value: '진행' }]],
  ] as [string, PropertyEntry[], PropertyEntry[]][])('%s', (_n, raw, expected) => expect(withPropertyValue(raw, prop, '진행')).toEqual(expected));
});
