'use client';

import { useEffect, useMemo, useRef, useState } from 'react';
import { STATUS_STAGES, type FilterOp, type FilterRule, type PropertyDef } from '@/lib/node-model';
import { createRuleApplier } from '@/lib/properties/properties';
import { CloseIcon, PlusIcon } from '../icons';

const OP_LABELS: Record<FilterOp, string> = { exists: '있음', eq: '같음', contains: '포함', before: '이전', after: '이후', between: '범위' };

export function opsForType(type: string | undefined): FilterOp[] {
  if (type === 'date') return ['between', 'eq', 'before', 'after', 'exists'];
  if (type === 'select' || type === 'status' || type === 'checkbox') return ['eq', 'exists'];
  return ['contains', 'eq', 'exists'];
}

export function defaultOpFor(type: string | undefined): FilterOp {
  if (type === undefined) return 'exists';
  if (type === 'date') return 'between';
  if (type === 'select' || type === 'status' || type === 'checkbox') return 'eq';
  return 'contains';
}

type Choice = { name: string; type: string; options: string[] };

export function FilterRuleEditor({ propertyDefs, value, onApply }: { propertyDefs: PropertyDef[]; value: FilterRule[]; onApply: (rules: FilterRule[]) => void }) {
  const [rules, setRules] = useState<FilterRule[]>(value);
  const applyRef = useRef(onApply);
  applyRef.current = onApply;
  const applier = useMemo(() => createRuleApplier(value, (r) => applyRef.current(r)), []); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => () => applier.flush(), [applier]);

  const choices: Choice[] = [{ name: 'title', type: 'text', options: [] }, ...propertyDefs.map((d) => ({ name: d.name, type: d.type, options: d.type === 'status' ? STATUS_STAGES.map((s) => s.value) : d.options }))];
  const find = (name: string) => choices.find((c) => c.name.toLowerCase() === name.toLowerCase());

  const edit = (next: FilterRule[]) => {
    setRules(next);
    applier.edit(next);
  };
  const patch = (i: number, fields: Partial<FilterRule>) => edit(rules.map((r, j) => (j === i ? { ...r, ...fields } : r)));

  return (
    <div className="filter-editor">
      <div className="menu-note">모두 만족 · AND</div>
      {rules.length === 0 && <div className="menu-note">조건이 없어요 — 모든 노드를 봅니다.</div>}
      {rules.map((rule, i) => {
        const choice = find(rule.property);
        const ops = opsForType(choice?.type);
        const op = ops.includes(rule.op) ? rule.op : ops[0];
        const set = (k: 'value' | 'valueEnd') => (v: string) => {
          const next: FilterRule = { ...rule, op };
          if (v) next[k] = v;
          else delete next[k];
          patch(i, next);
        };
        return (
          <div key={i} className="filter-rule">
            <div className="filter-line">
              <select
                className="field"
                aria-label="속성"
                value={choice?.name ?? ''}
                onChange={(e) => {
                  const c = find(e.target.value);
                  edit(rules.map((r, j) => (j === i ? { property: e.target.value, op: defaultOpFor(c?.type) } : r)));
                }}
              >
                <option value="">속성 선택…</option>
                {choices.map((c) => (
                  <option key={c.name} value={c.name}>
                    {c.name === 'title' ? '제목' : c.name}
                  </option>
                ))}
              </select>
              <button type="button" className="icon-btn" aria-label="조건 삭제" onClick={() => edit(rules.filter((_, j) => j !== i))}>
                <CloseIcon size={12} />
              </button>
            </div>
            <div className="filter-line">
              <select className="field" aria-label="조건" value={op} onChange={(e) => patch(i, { property: rule.property, op: e.target.value as FilterOp, value: undefined, valueEnd: undefined })}>
                {ops.map((o) => (
                  <option key={o} value={o}>
                    {OP_LABELS[o]}
                  </option>
                ))}
              </select>
              {op === 'exists' ? null : choice?.type === 'date' ? (
                <>
                  <input className="field" type="date" aria-label="시작" value={rule.value ?? ''} onChange={(e) => set('value')(e.target.value)} />
                  {op === 'between' && <input className="field" type="date" aria-label="끝" value={rule.valueEnd ?? ''} onChange={(e) => set('valueEnd')(e.target.value)} />}
                </>
              ) : choice?.type === 'checkbox' ? (
                <select className="field" aria-label="값" value={rule.value ?? 'true'} onChange={(e) => set('value')(e.target.value)}>
                  <option value="true">체크됨</option>
                  <option value="false">해제됨</option>
                </select>
              ) : choice && (choice.type === 'select' || choice.type === 'status' || choice.type === 'multi_select') ? (
                <select className="field" aria-label="값" value={rule.value ?? ''} onChange={(e) => set('value')(e.target.value)}>
                  <option value="">값 선택…</option>
                  {choice.options.map((o) => (
                    <option key={o} value={o}>
                      {o}
                    </option>
                  ))}
                </select>
              ) : (
                <input className="field" placeholder="값" aria-label="값" value={rule.value ?? ''} onChange={(e) => set('value')(e.target.value)} />
              )}
            </div>
          </div>
        );
      })}
      <button type="button" className="menu-row" onClick={() => edit([...rules, { property: '', op: 'exists' }])}>
        <PlusIcon size={13} /> 조건 추가
      </button>
    </div>
  );
}
