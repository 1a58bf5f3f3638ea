'use client';

import { useEffect, useRef, useState } from 'react';
import { optionColor, statusStageColor, STATUS_STAGES, type PropertyEntry, type PropertyValue } from '@/lib/node-model';
import { CheckIcon, CloseIcon, GripIcon, PlusIcon } from '../icons';

export interface ValueEditorProps {
  property: PropertyEntry;
  onValue: (value: PropertyValue) => void;
  onOptions?: (options: string[]) => void;
}

export function OptionChip({ text, status }: { text: string; status?: boolean }) {
  const color = status ? statusStageColor(text) : optionColor(text);
  return (
    <span className="opt-chip" style={{ background: `${color}2b`, color }}>
      {status && <span className="opt-dot" style={{ background: color }} />}
      {text}
    </span>
  );
}

/** Reorders: the dragged option leaves its place and goes to the target row's index. */
export function moveOption(options: readonly string[], from: number, to: number): string[] {
  const next = options.filter((_, i) => i !== from);
  next.splice(Math.max(0, Math.min(next.length, to)), 0, options[from]);
  return next;
}

/** Adds or removes an option; an emptied value is null, never an empty list. */
export function toggleMulti(value: PropertyValue, option: string): string[] | null {
  const list = Array.isArray(value) ? value : [];
  const next = list.includes(option) ? list.filter((x) => x !== option) : [...list, option];
  return next.length ? next : null;
}

function OptionsEditor({ property, onValue, onOptions }: ValueEditorProps) {
  const type = property.type;
  const status = type === 'status';
  const multi = type === 'multi_select';
  const options: string[] = status ? STATUS_STAGES.map((s) => s.value) : property.options ?? [];
  const [search, setSearch] = useState('');
  const [dragFrom, setDragFrom] = useState<number | null>(null);
  const needle = search.trim().toLocaleLowerCase();
  const shown = options.filter((o) => o.toLocaleLowerCase().includes(search.toLocaleLowerCase()));
  const canCreate = !status && needle !== '' && shown.length === 0 && !options.some((o) => o.toLocaleLowerCase() === needle);
  const value = property.value;
  const selected = (o: string) => (multi ? Array.isArray(value) && value.includes(o) : value === o);

  const pick = (o: string) => onValue(multi ? toggleMulti(value, o) : o);
  const create = () => {
    const text = search.trim();
    onOptions?.([...options, text]);
    onValue(multi ? [...(Array.isArray(value) ? value : []), text] : text);
    setSearch('');
  };
  const removeOption = (o: string) => {
    onOptions?.(options.filter((x) => x !== o));
    if (multi && Array.isArray(value) && value.includes(o)) onValue(toggleMulti(value, o));
    else if (!multi && value === o) onValue(null);
  };
  const hasValue = multi ? Array.isArray(value) && value.length > 0 : value !== null && value !== undefined && value !== '';

  return (
    <div className="val-options">
      <input
        className="field"
        autoFocus
        placeholder={status ? '검색' : '검색 또는 추가'}
        value={search}
        onChange={(e) => setSearch(e.target.value)}
        onKeyDown={(e) => {
          if (e.key !== 'Enter' || e.nativeEvent.isComposing) return;
          e.preventDefault();
          if (shown.length > 0) pick(shown[0]);
          else if (canCreate) create();
        }}
      />
      {options.length === 0 ? (
        <div className="menu-note">옵션 없음</div>
      ) : shown.length === 0 && !canCreate ? (
        <div className="menu-note">검색 결과 없음</div>
      ) : null}
      {shown.map((o) => {
        const index = options.indexOf(o);
        return (
          <div
            key={o}
            className="menu-row val-option"
            onDragOver={(e) => {
              if (dragFrom !== null) e.preventDefault();
            }}
            onDrop={(e) => {
              e.preventDefault();
              if (dragFrom !== null && dragFrom !== index) onOptions?.(moveOption(options, dragFrom, index));
              setDragFrom(null);
            }}
          >
            {!status && search === '' && (
              <span
                className="val-grip"
                draggable
                role="button"
                aria-label="옵션 순서 변경"
                title="드래그로 순서 변경"
                onDragStart={(e) => {
                  e.dataTransfer.effectAllowed = 'move';
                  e.dataTransfer.setData('text/plain', o);
                  setDragFrom(index);
                }}
                onDragEnd={() => setDragFrom(null)}
              >
                <GripIcon size={12} />
              </span>
            )}
            <button type="button" className="val-option-main" onClick={() => pick(o)}>
              <OptionChip text={o} status={status} />
              {selected(o) && <CheckIcon size={13} />}
            </button>
            {!status && (
              <button type="button" className="icon-btn" aria-label={`${o} 옵션 삭제`} onClick={() => removeOption(o)}>
                <CloseIcon size={12} />
              </button>
            )}
          </div>
        );
      })}
      {canCreate && (
        <button type="button" className="menu-row" onClick={create}>
          <PlusIcon size={13} />
          <span>{search.trim()}</span>
        </button>
      )}
      {hasValue && (
        <button type="button" className="menu-row val-clear" onClick={() => onValue(null)}>
          {multi ? '모두 해제' : '선택 해제'}
        </button>
      )}
    </div>
  );
}

/** Reports the text once when it leaves the field (or on ⌘/Ctrl+Enter, or on unmount), only when changed. */
function TextEditor({ property, onValue }: ValueEditorProps) {
  const initial = typeof property.value === 'string' ? property.value : property.value == null ? '' : String(property.value);
  const [text, setText] = useState(initial);
  const lastReported = useRef(initial);
  const current = useRef(initial);
  current.current = text;
  const report = useRef(onValue);
  report.current = onValue;
  const ref = useRef<HTMLTextAreaElement>(null);
  const commit = () => {
    if (current.current === lastReported.current) return;
    lastReported.current = current.current;
    report.current(current.current);
  };
  useEffect(() => () => commit(), []); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    el.style.height = '92px';
    el.style.height = `${Math.min(220, Math.max(92, el.scrollHeight))}px`;
  }, [text]);
  return (
    <textarea
      ref={ref}
      className="field val-text"
      placeholder="비어 있음"
      spellCheck={false}
      value={text}
      onChange={(e) => setText(e.target.value)}
      onBlur={commit}
      onKeyDown={(e) => {
        if (e.keyCode === 229 || e.nativeEvent.isComposing) return;
        if (e.key === 'Enter' && (e.metaKey || e.ctrlKey)) {
          e.preventDefault();
          commit();
          e.currentTarget.blur();
        }
      }}
    />
  );
}

const startDay = (v: PropertyValue) => {
  if (typeof v !== 'string') return '';
  const m = /^(\d{4}-\d{2}-\d{2})/.exec(v.split('/')[0]);
  return m ? m[1] : '';
};

export function MenuValueEditor(props: ValueEditorProps) {
  const { property, onValue } = props;
  switch (property.type) {
    case 'checkbox':
      return (
        <button type="button" className="menu-row" role="checkbox" aria-checked={property.value === true} onClick={() => onValue(!(property.value === true))}>
          <span className={property.value === true ? 'tick on' : 'tick'}>{property.value === true && <CheckIcon size={11} />}</span>
          {property.value === true ? '예' : '아니오'}
        </button>
      );
    case 'select':
    case 'multi_select':
    case 'status':
      return <OptionsEditor key={property.id} {...props} />;
    case 'number':
      return (
        <input
          className="field"
          type="number"
          autoFocus
          defaultValue={typeof property.value === 'number' ? String(property.value) : ''}
          onChange={(e) => onValue(e.target.value === '' ? null : Number(e.target.value))}
        />
      );
    case 'date':
      return <input className="field" type="date" value={startDay(property.value)} onChange={(e) => onValue(e.target.value || null)} />;
    case 'url':
      return <input className="field" placeholder="https://…" value={typeof property.value === 'string' ? property.value : ''} onChange={(e) => onValue(e.target.value)} />;
    default:
      return <TextEditor key={property.id} {...props} />;
  }
}
