'use client';

import { useEffect, useRef, useState } from 'react';
import { PROPERTY_TYPES, propertyTypeMeta, type PropertyEntry, type PropertyType, type PropertyValue, type PropertyDef } from '@/lib/node-model';
import { formatValue } from '@/lib/properties/properties';
import { ArrowLeftIcon, ChevronRightIcon, EyeIcon, EyeOffIcon, MoreIcon, PlusIcon, TrashIcon } from '../icons';
import { MenuValueEditor, OptionChip } from './MenuValueEditor';

export function TypeDot({ type }: { type: string }) {
  return <span className="menu-dot" style={{ background: propertyTypeMeta(type).color }} aria-hidden="true" />;
}

const displayName = (p: PropertyEntry) => p.name || propertyTypeMeta(p.type).label;

export function PropertyHeaderRow({ property, onRename, onBack, live = false }: { property: PropertyEntry; onRename: (name: string) => void; onBack?: () => void; live?: boolean }) {
  const [menu, setMenu] = useState(false);
  const [editing, setEditing] = useState(false);
  const [text, setText] = useState(property.name);
  const done = useRef(false);
  const finish = (commit: boolean) => {
    if (done.current) return;
    done.current = true;
    const t = text.trim();
    if (commit && t && t !== property.name) onRename(t);
    else setText(property.name);
    setEditing(false);
  };
  return (
    <div className="prop-head">
      {onBack && (
        <button type="button" className="icon-btn" aria-label="뒤로" onClick={onBack}>
          <ArrowLeftIcon size={14} />
        </button>
      )}
      <TypeDot type={property.type} />
      {editing ? (
        <input
          className="field sb-rename"
          autoFocus
          placeholder="속성 이름"
          value={text}
          onChange={(e) => {
            setText(e.target.value);
            const t = e.target.value.trim();
            if (live && t && t !== property.name) onRename(t);
          }}
          onBlur={() => finish(true)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') finish(true);
            else if (e.key === 'Escape') {
              e.stopPropagation();
              finish(false);
            }
          }}
        />
      ) : (
        <span className="sb-label prop-name">{displayName(property)}</span>
      )}
      <span style={{ position: 'relative' }}>
        <button type="button" className="icon-btn" aria-label="속성 메뉴" onClick={() => setMenu((m) => !m)}>
          <MoreIcon size={14} />
        </button>
        {menu && (
          <div className="menu" role="menu" style={{ position: 'absolute', right: 0, top: 28, width: 150 }}>
            <button
              type="button"
              role="menuitem"
              className="menu-row"
              disabled={property.isSystem === true}
              title={property.isSystem ? '시스템 속성은 이름을 바꿀 수 없습니다' : undefined}
              onClick={() => {
                setMenu(false);
                done.current = false;
                setText(property.name);
                setEditing(true);
              }}
            >
              이름 변경
            </button>
          </div>
        )}
      </span>
    </div>
  );
}

export function PropertyEditorContent({
  property,
  onValue,
  onRename,
  onOptions,
  onDelete,
  onBack,
}: {
  property: PropertyEntry;
  onValue: (v: PropertyValue) => void;
  onRename: (name: string) => void;
  onOptions: (options: string[]) => void;
  onDelete: () => void;
  onBack?: () => void;
}) {
  return (
    <div className="prop-editor">
      <PropertyHeaderRow property={property} onRename={onRename} onBack={onBack} live />
      <MenuValueEditor property={property} onValue={onValue} onOptions={onOptions} />
      <div className="menu-sep" />
      <button type="button" className="menu-row danger" onClick={onDelete}>
        <TrashIcon size={14} /> 속성 삭제
      </button>
    </div>
  );
}

export function TypePicker({ onPick, onBack }: { onPick: (t: PropertyType) => void; onBack?: () => void }) {
  return (
    <div>
      <div className="prop-head">
        {onBack && (
          <button type="button" className="icon-btn" aria-label="뒤로" onClick={onBack}>
            <ArrowLeftIcon size={14} />
          </button>
        )}
        <span className="menu-note">속성 종류</span>
      </div>
      {PROPERTY_TYPES.map((t) => (
        <button key={t} type="button" className="menu-row" onClick={() => onPick(t)}>
          <TypeDot type={t} />
          {propertyTypeMeta(t).label}
        </button>
      ))}
    </div>
  );
}

/** The value as list rows show it: chips for option types, muted text when empty. */
export function ValueView({ property }: { property: PropertyEntry }) {
  const v = property.value;
  if ((property.type === 'select' || property.type === 'status') && typeof v === 'string' && v) return <OptionChip text={v} status={property.type === 'status'} />;
  if (property.type === 'multi_select' && Array.isArray(v) && v.length)
    return (
      <span className="chip-wrap">
        {v.map((o) => (
          <OptionChip key={o} text={o} />
        ))}
      </span>
    );
  const f = formatValue(property);
  return <span className={f.muted ? 'muted' : undefined}>{f.text}</span>;
}

export interface PropertiesMenuProps {
  properties: PropertyEntry[];
  onChangeValue: (propId: string, value: PropertyValue) => void;
  onAddProperty: (type: PropertyType) => Promise<PropertyDef | null>;
  onRenameProperty: (propId: string, name: string) => void;
  onChangeOptions: (propId: string, options: string[]) => void;
  onDeleteProperty: (propId: string) => void;
  initialPropId?: string | null;
  onClose: () => void;
  positionClass?: string;
  showCardToggle?: boolean;
  visibleProps?: string[];
  onToggleVisible?: (name: string) => void;
  sideDrill?: boolean;
  drillDir?: 'right' | 'left';
}

const entryFromDef = (d: PropertyDef): PropertyEntry => ({
  id: d.id,
  name: d.name,
  type: d.type,
  value: null,
  ...(d.type === 'select' || d.type === 'multi_select' ? { options: d.options } : {}),
});

/** Keeps its own copy of the list so edits show before the service answers. */
function useLocalProperties(properties: PropertyEntry[]) {
  const [list, setList] = useState(properties);
  useEffect(() => setList(properties), [properties]);
  const patch = (id: string, fields: Partial<PropertyEntry>) => setList((l) => l.map((p) => (p.id === id ? { ...p, ...fields } : p)));
  return { list, setList, patch };
}

export function PropertiesMenu(props: PropertiesMenuProps) {
  const { onClose, sideDrill = false, drillDir = 'right', showCardToggle = false, visibleProps = [] } = props;
  const { list, setList, patch } = useLocalProperties(props.properties);
  const [state, setState] = useState<{ kind: 'list' } | { kind: 'edit'; id: string } | { kind: 'types' }>(props.initialPropId ? { kind: 'edit', id: props.initialPropId } : { kind: 'list' });
  const ref = useRef<HTMLDivElement>(null);
  const stateRef = useRef(state);
  stateRef.current = state;
  useEffect(() => {
    const down = (e: MouseEvent) => {
      if (!ref.current?.contains(e.target as Node)) onClose();
    };
    const key = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      if (stateRef.current.kind !== 'list') setState({ kind: 'list' });
      else onClose();
    };
    window.addEventListener('mousedown', down);
    window.addEventListener('keydown', key);
    return () => {
      window.removeEventListener('mousedown', down);
      window.removeEventListener('keydown', key);
    };
  }, [onClose]);

  const visible = (name: string) => visibleProps.some((v) => v.toLowerCase() === name.toLowerCase());
  const editing = state.kind === 'edit' ? list.find((p) => p.id === state.id) : undefined;

  const listPanel = (
    <div>
      <div className="menu-note">속성</div>
      {list.length === 0 && <div className="menu-note">아직 속성이 없습니다</div>}
      {list.map((p) => {
        const f = formatValue(p);
        return (
          <div key={p.id} className="menu-row prop-row">
            <button type="button" className="val-option-main" onClick={() => setState({ kind: 'edit', id: p.id })}>
              <TypeDot type={p.type} />
              <span className="sb-label">{displayName(p)}</span>
              {!f.muted && <span className="prop-value">{f.text}</span>}
              <ChevronRightIcon size={12} />
            </button>
            {showCardToggle && (
              <button type="button" className="icon-btn" title={visible(p.name) ? '카드에서 숨기기' : '카드에 표시'} onClick={() => props.onToggleVisible?.(p.name)}>
                {visible(p.name) ? <EyeIcon size={13} /> : <EyeOffIcon size={13} />}
              </button>
            )}
          </div>
        );
      })}
      <div className="menu-sep" />
      <button type="button" className="menu-row" onClick={() => setState({ kind: 'types' })}>
        <PlusIcon size={13} /> 속성 추가
      </button>
    </div>
  );

  const drill =
    state.kind === 'types' ? (
      <TypePicker
        onBack={() => setState({ kind: 'list' })}
        onPick={async (t) => {
          const d = await props.onAddProperty(t);
          if (!d) return;
          setList((l) => (l.some((p) => p.id === d.id) ? l : [...l, entryFromDef(d)]));
          setState({ kind: 'edit', id: d.id });
        }}
      />
    ) : editing ? (
      <PropertyEditorContent
        property={editing}
        onBack={() => setState({ kind: 'list' })}
        onValue={(v) => {
          patch(editing.id, { value: v });
          props.onChangeValue(editing.id, v);
        }}
        onRename={(name) => {
          patch(editing.id, { name });
          props.onRenameProperty(editing.id, name);
        }}
        onOptions={(options) => {
          patch(editing.id, { options });
          props.onChangeOptions(editing.id, options);
        }}
        onDelete={() => {
          setList((l) => l.filter((p) => p.id !== editing.id));
          props.onDeleteProperty(editing.id);
          setState({ kind: 'list' });
        }}
      />
    ) : null;

  return (
    <div ref={ref} className={props.positionClass ?? 'props-menu-pos'} style={{ display: 'flex', flexDirection: drillDir === 'left' ? 'row-reverse' : 'row', gap: 8 }}>
      {(sideDrill || !drill) && (
        <div className="menu props-menu" style={{ position: 'static', maxHeight: sideDrill ? '72vh' : '60vh' }}>
          {listPanel}
        </div>
      )}
      {drill && (
        <div className="menu props-menu" style={{ position: 'static', maxHeight: sideDrill ? '72vh' : '60vh' }}>
          {drill}
        </div>
      )}
    </div>
  );
}
