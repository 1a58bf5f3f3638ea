import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { QueryClient } from '@tanstack/react-query';
import type { PropertyDef, PropertyEntry } from '../node-model/types';
import { applyDefUpdate, createRuleApplier, formatValue, propertyMutationDefs, temporaryDef } from './properties';

const def = (id: string, name: string, sort = 0): PropertyDef => ({ id, name, type: 'text', options: [], sort, key: null, isSystem: false, defaultValue: null, scopeGroups: null });

describe('temporaryDef', () => {
  it.each([
    ['a second same name gets " 2"', [def('1', '상태')], { name: '상태' }, '상태 2'],
    ['a third gets " 3"', [def('1', '상태'), def('2', '상태 2')], { name: ' 상태 ' }, '상태 3'],
    ['an empty name takes the type label', [def('1', '숫자')], { type: 'number' as const, name: '' }, '숫자 2'],
    ['case counts on add', [def('1', 'Status')], { name: 'status' }, 'status'],
  ])('%s', (_n, defs, vars, expected) => {
    expect(temporaryDef(vars, defs, 5).name).toBe(expected);
  });
  it('fills the other fields', () => {
    expect(temporaryDef({ scopeGroups: [] }, [def('1', 'a', 4)], 99)).toEqual({
      id: 'temp-prop-99', name: '텍스트', type: 'text', options: [], sort: 5, key: null, isSystem: false, defaultValue: null, scopeGroups: null,
    });
    expect(temporaryDef({}, [def('1', 'a', -3)], 1).sort).toBe(0);
  });
});

describe('applyDefUpdate', () => {
  it('renames uniquely ignoring case and leaves blank names alone', () => {
    const defs = [def('1', 'Status'), def('2', 'other')];
    expect(applyDefUpdate(defs, { defId: '2', name: ' status ' })[1].name).toBe('status 2');
    expect(applyDefUpdate(defs, { defId: '2', name: '  ' })[1].name).toBe('other');
    expect(applyDefUpdate(defs, { defId: '2', scopeGroups: [] })[1].scopeGroups).toBeNull();
  });
});

describe('formatValue', () => {
  it.each([
    [{ type: 'checkbox', value: true }, '예', false],
    [{ type: 'checkbox', value: false }, '아니오', false],
    [{ type: 'multi_select', value: ['a', 'b'] }, 'a, b', false],
    [{ type: 'multi_select', value: [] }, '비어 있음', true],
    [{ type: 'text', value: '' }, '비어 있음', true],
    [{ type: 'number', value: null }, '비어 있음', true],
    [{ type: 'date', value: '2025-03-01/2025-03-04' }, '2025-03-01 ~ 2025-03-04', false],
    [{ type: 'number', value: 0 }, '0', false],
  ] as [Pick<PropertyEntry, 'type' | 'value'>, string, boolean][])('%j', (p, text, muted) => expect(formatValue(p)).toEqual({ text, muted }));
});

describe('property mutations', () => {
  const realFetch = globalThis.fetch;
  afterEach(() => {
    globalThis.fetch = realFetch;
  });
  it('restores the cached list when an add fails', async () => {
    const qc = new QueryClient();
    const before = [def('1', 'a')];
    qc.setQueryData(['properties', 'w'], before);
    const m = propertyMutationDefs(qc, 'w', () => 7);
    const ctx = await m.addProperty.onMutate({ name: 'a' });
    expect(qc.getQueryData<PropertyDef[]>(['properties', 'w'])!.map((d) => d.name)).toEqual(['a', 'a 2']);
    m.addProperty.onError(new Error('x'), undefined, ctx);
    expect(qc.getQueryData(['properties', 'w'])).toEqual(before);
  });
});

describe('createRuleApplier', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());
  const title = (value: string) => ({ property: 'title', op: 'contains' as const, value });

  it('applies ready rules 300 ms after the last edit', () => {
    const apply = vi.fn();
    const a = createRuleApplier([], apply);
    a.edit([title('a')]);
    vi.advanceTimersByTime(200);
    a.edit([title('ab'), { property: '', op: 'exists' }]);
    vi.advanceTimersByTime(299);
    expect(apply).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(apply).toHaveBeenCalledExactlyOnceWith([title('ab')]);
  });
  it('cancels a pending apply when the ready list returns to the applied one', () => {
    const apply = vi.fn();
    const a = createRuleApplier([title('a')], apply);
    a.edit([title('ab')]);
    a.edit([title('a'), { property: 'x', op: 'eq', value: ' ' }]);
    vi.advanceTimersByTime(1000);
    expect(apply).not.toHaveBeenCalled();
  });
  it('flushes a pending apply at once and not twice', () => {
    const apply = vi.fn();
    const a = createRuleApplier([], apply);
    a.edit([{ property: 'due', op: 'between', value: '2025-01-01' }]);
    a.flush();
    vi.advanceTimersByTime(1000);
    expect(apply).toHaveBeenCalledExactlyOnceWith([{ property: 'due', op: 'between', value: '2025-01-01' }]);
  });
});
