'use client';

import { useEffect, useRef, useState } from 'react';
import { propertyTypeMeta, STATUS_STAGES, type PropertyDef, type PropertyEntry, type PropertyType, type PropertyValue } from '@/lib/node-model';
import { PlusIcon, TrashIcon } from '../icons';
import { MenuValueEditor } from './MenuValueEditor';
import { PropertyHeaderRow, TypeDot, TypePicker, ValueView } from './PropertyEditors';

const isEmpty = (p: PropertyEntry) => p.value === null || p.value === undefined || p.value === '' || (Array.isArray(p.value) && p.value.length === 0) || (p.type === 'checkbox' && p.value === false);

export function PropertiesPanel({
  properties,
  nodeGroups,
  onChangeValue,
  onAddProperty,
  onRenameProperty,
  onChangeOptions,
  onChangeScope,
  onDeleteProperty,
}: {
  properties: PropertyEntry[];
  nodeGroups: string[];
  onChangeValue: (propId: string, value: PropertyValue) => void;
  onAddProperty: (type: PropertyType) => Promise<PropertyDef | null>;
  onRenameProperty: (propId: string, name: string) => void;
  onChangeOptions: (propId: string, options: string[]) => void;
  onChangeScope: (propId: string, scopeGroups: string[] | null) => void;
  onDeleteProperty: (propId: string) => void;
}) {
  const [list, setList] = useState(properties);
  useEffect(() => setList(properties), [properties]);
  const [open, setOpen] = useState<string | 'types' | null>(null);
  const [showEmpty, setShowEmpty] = useState(false);
  const ref = useRef<HTMLDivElement>(null);
  const patch = (id: string, f: Partial<PropertyEntry>) => setList((l) => l.map((p) => (p.id === id ? { ...p, ...f } : p)));

  useEffect(() => {
    if (!open) return;
    const down = (e: MouseEvent) => {
      const active = document.activeElement as HTMLInputElement | null;
      if (active?.type === 'date' && ref.current?.contains(active)) return;
      if (!ref.current?.contains(e.target as Node)) setOpen(null);
    };
    const key = (e: KeyboardEvent) => e.key === 'Escape' && setOpen(null);
    window.addEventListener('mousedown', down);
    window.addEventListener('keydown', key);
    return () => {
      window.removeEventListener('mousedown', down);
      window.removeEventListener('keydown', key);
    };
  }, [open]);

  const filled = list.filter((p) => !isEmpty(p));
  const empty = list.filter(isEmpty);
  const row = (p: PropertyEntry) => (
    <div key={p.id} className="prop-panel-row">
      <button type="button" className="prop-panel-line" onClick={() => setOpen(open === p.id ? null : p.id)}>
        <span className="prop-panel-label">
          <TypeDot type={p.type} />
          <span className="sb-label">{p.name || propertyTypeMeta(p.type).label}</span>
        </span>
        <ValueView property={p} />
      </button>
      {open === p.id && (
        <div className="menu prop-panel-editor">
          <PropertyHeaderRow property={p} onRename={(name) => (patch(p.id, { name }), onRenameProperty(p.id, name))} />
          <MenuValueEditor
            property={p}
            onValue={(v) => (patch(p.id, { value: v }), onChangeValue(p.id, v))}
            onOptions={(o) => (patch(p.id, { options: o }), onChangeOptions(p.id, o))}
          />
          <div className="menu-sep" />
          <button
            type="button"
            className="menu-row"
            title={p.scopeGroups?.length ? '모든 소속에서 보이도록 전환 (전역)' : '이 노드의 소속에서만 보이도록 제한'}
            onClick={() => {
              const next = p.scopeGroups?.length ? null : nodeGroups.length ? nodeGroups : null;
              patch(p.id, next ? { scopeGroups: next } : { scopeGroups: undefined });
              onChangeScope(p.id, next);
            }}
          >
            표시 범위 · {p.scopeGroups?.length ? p.scopeGroups.join(', ') : '전역'}
          </button>
          <button
            type="button"
            className="menu-row danger"
            onClick={() => {
              setList((l) => l.filter((x) => x.id !== p.id));
              setOpen(null);
              onDeleteProperty(p.id);
            }}
          >
            <TrashIcon size={14} /> 속성 삭제
          </button>
        </div>
      )}
    </div>
  );

  return (
    <div ref={ref} className="prop-panel">
      {filled.map(row)}
      {empty.length > 0 && (
        <button type="button" className="menu-row prop-toggle" onClick={() => setShowEmpty((s) => !s)}>
          {showEmpty ? `빈 속성 ${empty.length}개 숨기기` : `빈 속성 ${empty.length}개 표시`}
        </button>
      )}
      {showEmpty && empty.map(row)}
      <div style={{ position: 'relative' }}>
        <button type="button" className="menu-row" onClick={() => setOpen(open === 'types' ? null : 'types')}>
          <PlusIcon size={13} /> 새 속성 추가
        </button>
        {open === 'types' && (
          <div className="menu prop-panel-editor">
            <TypePicker
              onPick={async (t) => {
                const d = await onAddProperty(t);
                setOpen(null);
                if (!d) return;
                const value: PropertyValue = d.type === 'status' ? STATUS_STAGES[0].value : null;
                const entry: PropertyEntry = { id: d.id, name: d.name, type: d.type, value, ...(d.type === 'select' || d.type === 'multi_select' ? { options: d.options } : {}) };
                setList((l) => (l.some((p) => p.id === d.id) ? l : [...l, entry]));
                if (d.type === 'status') onChangeValue(d.id, value);
              }}
            />
          </div>
        )}
      </div>
    </div>
  );
}
