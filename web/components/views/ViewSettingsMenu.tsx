'use client';

import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { PROPERTY_TYPES, normalizeViewNode, propertyTypeMeta, type GraphNode, type PropertyDef, type PropertyEntry, type PropertyType, type PropertyValue, type View } from '@/lib/node-model';
import { useNodeFamily, useViewContext, useViewMutations, useViews } from '@/lib/graph/hooks';
import type { ViewSettingChange } from '@/lib/graph/mutations';
import { formatValue } from '@/lib/properties/properties';
import { useNodeProperties } from '@/lib/properties/useNodeProperties';
import { cardPropertyChoices, colorPropChoices, dateDefs, effectiveDateProp, isVisibleProp, sameName, sortSummary, toggleVisibleProp } from '@/lib/views/settings';
import { DrillMenu, type MenuItem, type MenuPanel } from '../DrillMenu';
import { FilterRuleEditor } from '../properties/FilterRuleEditor';
import { PropertyEditorContent } from '../properties/PropertyEditors';
import { PlusIcon } from '../icons';

/** A checkbox row with an on/off switch, for the header of an options menu. */
export function MenuSwitch({ label, icon, on, onToggle }: { label: string; icon?: ReactNode; on: boolean; onToggle: () => void }) {
  return (
    <button type="button" role="menuitemcheckbox" aria-checked={on} className="menu-row" onClick={onToggle}>
      {icon}
      <span>{label}</span>
      <span className={on ? 'menu-switch on' : 'menu-switch'} aria-hidden="true" />
    </button>
  );
}

export interface OwnPropertyActions {
  add: (type: PropertyType) => void;
  setValue: (propId: string, value: PropertyValue) => void;
  rename: (propId: string, name: string) => void;
  setOptions: (propId: string, options: string[]) => void;
  remove: (propId: string) => void;
}

export interface ViewSettingsInput {
  view: View;
  defs: readonly PropertyDef[];
  /** the nodes the view currently shows */
  viewNodes: readonly Pick<GraphNode, 'properties'>[];
  /** the view node's own properties, reconciled */
  ownProperties: readonly PropertyEntry[];
  change: (c: ViewSettingChange) => void;
  own: OwnPropertyActions;
}

const labelOf = (p: { name: string; type: string }) => p.name || propertyTypeMeta(p.type).label;

/** The switches a view adds to the options menu's header: full titles (calendar) or magnet mode (board). */
export function viewSettingSwitches(view: View, change: (c: ViewSettingChange) => void): ReactNode {
  if (view.layout === 'calendar') return <MenuSwitch label="제목 전문 표시" on={view.fullTitle} onToggle={() => change({ fullTitle: !view.fullTitle })} />;
  if (view.layout === 'board') return <MenuSwitch label="자석 모드" on={view.snap} onToggle={() => change({ snap: !view.snap })} />;
  return null;
}

/** The view-setting entries of a view page's options menu, in their menu order. */
export function viewSettingItems({ view, defs, viewNodes, ownProperties, change, own }: ViewSettingsInput): MenuItem[] {
  const calendar = view.layout === 'calendar';

  const ownPanel: MenuPanel = {
    title: '속성 편집',
    items: [
      {
        kind: 'drill',
        key: 'add',
        label: '속성 추가',
        icon: <PlusIcon size={13} />,
        panel: {
          title: '속성 종류',
          items: PROPERTY_TYPES.map((t) => ({ kind: 'action', key: t, label: propertyTypeMeta(t).label, dot: propertyTypeMeta(t).color, onSelect: () => own.add(t), after: 'pop' }) as MenuItem),
        },
      },
      { kind: 'separator', key: 'sep' },
      ...ownProperties.map((p): MenuItem => {
        const f = formatValue(p);
        return {
          kind: 'drill',
          key: `prop:${p.id}`,
          label: labelOf(p),
          value: f.muted ? undefined : f.text,
          panel: {
            header: (
              <PropertyEditorContent
                key={p.id}
                property={p}
                onValue={(v) => own.setValue(p.id, v)}
                onRename={(name) => own.rename(p.id, name)}
                onOptions={(o) => own.setOptions(p.id, o)}
                onDelete={() => own.remove(p.id)}
              />
            ),
            items: [],
            width: 288,
          },
        };
      }),
    ],
  };

  const cards = cardPropertyChoices(viewNodes, defs);
  const cardPanel: MenuPanel = {
    title: '카드에 표시할 속성',
    items: cards.length
      ? cards.map((c): MenuItem => ({
          kind: 'toggle',
          key: `card:${c.name.toLowerCase()}`,
          label: c.name,
          dot: propertyTypeMeta(c.type).color,
          on: isVisibleProp(view.visibleProps, c.name),
          onToggle: () => change({ visibleProps: toggleVisibleProp(view.visibleProps, c.name) }),
        }))
      : [{ kind: 'note', key: 'none', label: '아직 속성이 없어요.' }],
  };

  const filterPanel: MenuPanel = {
    title: '필터',
    header: <FilterRuleEditor key={view.id} propertyDefs={[...defs]} value={view.filter} onApply={(rules) => change({ filter: rules })} />,
    items: [],
    width: 320,
  };

  const colors = colorPropChoices(defs);
  const colorPanel: MenuPanel = {
    title: '색상 기준',
    items: [
      { kind: 'radio', key: 'none', label: '없음 — 노드 고유 색', selected: !view.colorProp, onSelect: () => change({ colorProp: null }) },
      ...(colors.length
        ? colors.map((d): MenuItem => ({ kind: 'radio', key: `c:${d.id}`, label: d.name, dot: propertyTypeMeta(d.type).color, selected: sameName(view.colorProp, d.name), onSelect: () => change({ colorProp: d.name }) }))
        : [{ kind: 'note', key: 'hint', label: '색으로 쓸 수 있는 속성이 없어요 — 상태·선택·체크박스 속성을 먼저 만들어 보세요.' } as MenuItem]),
    ],
  };

  const items: MenuItem[] = [
    { kind: 'drill', key: 'own-properties', label: '속성 편집', value: String(ownProperties.length), panel: ownPanel },
    { kind: 'drill', key: 'card-properties', label: '카드에 표시할 속성', value: String(view.visibleProps.length), panel: cardPanel },
    { kind: 'drill', key: 'filter', label: '필터', value: String(view.filter.length), panel: filterPanel },
    { kind: 'drill', key: 'color', label: '색상 기준', value: view.colorProp ?? undefined, panel: colorPanel },
  ];

  if (calendar) {
    const dates = dateDefs(defs);
    const chosen = effectiveDateProp(view, defs);
    items.push({
      kind: 'drill',
      key: 'date',
      label: '날짜 속성',
      value: chosen ?? undefined,
      panel: {
        title: '날짜 속성',
        items: dates.length
          ? dates.map((d): MenuItem => ({ kind: 'radio', key: `d:${d.id}`, label: d.name, selected: sameName(chosen, d.name), onSelect: () => change({ dateProp: d.name }) }))
          : [{ kind: 'note', key: 'hint', label: '날짜 타입 속성이 없어요 — 노드에 날짜 속성을 추가하면 여기에 표시됩니다.' }],
      },
    });
    items.push({
      kind: 'drill',
      key: 'sort',
      label: '정렬',
      value: sortSummary(view),
      panel: {
        title: '정렬',
        items: [
          { kind: 'radio', key: 'none', label: '없음 — 기본 순서', selected: !view.sortProp, onSelect: () => change({ sortProp: null }), after: 'stay' },
          { kind: 'radio', key: 'title', label: '제목', selected: sameName(view.sortProp, 'title'), onSelect: () => change({ sortProp: 'title' }), after: 'stay' },
          ...defs.map((d): MenuItem => ({ kind: 'radio', key: `s:${d.id}`, label: d.name, selected: sameName(view.sortProp, d.name), onSelect: () => change({ sortProp: d.name }), after: 'stay' })),
          { kind: 'separator', key: 'sep' },
          { kind: 'radio', key: 'asc', label: '오름차순', selected: view.sortDir !== 'desc', onSelect: () => change({ sortDir: 'asc' }), after: 'stay' },
          { kind: 'radio', key: 'desc', label: '내림차순', selected: view.sortDir === 'desc', onSelect: () => change({ sortDir: 'desc' }), after: 'stay' },
        ],
      },
    });
  }
  return items;
}

/** The current settings of a view: the view list's record, else the view node's own content. */
export function useViewRecord(workspaceId: string, viewId: string): View | null {
  const { views } = useViews(workspaceId);
  const family = useNodeFamily(workspaceId, viewId);
  const node = family.data?.node;
  return useMemo(() => {
    const listed = views.find((v) => v.id === viewId);
    if (listed) return listed;
    if (!node) return null;
    return normalizeViewNode({ id: node.id, title: node.title, external_id: node.externalId, workspace_id: workspaceId, properties: node.properties, content: node.content });
  }, [views, viewId, node, workspaceId]);
}

/**
 * Everything a view page needs to host the view settings in its options menu: the header
 * switches and the drill items. Each change is shown at once and saved as a view update.
 */
export function useViewSettingsMenu(workspaceId: string, viewId: string): { view: View | null; header: ReactNode; items: MenuItem[] } {
  const view = useViewRecord(workspaceId, viewId);
  const { changeViewSetting } = useViewMutations(workspaceId);
  const context = useViewContext(workspaceId, viewId);
  const own = useNodeProperties(workspaceId, viewId, viewId);
  const mutateSetting = changeViewSetting.mutate;
  const change = useCallback((c: ViewSettingChange) => mutateSetting({ viewId, change: c }), [mutateSetting, viewId]);
  if (!view) return { view: null, header: null, items: [] };
  return {
    view,
    header: viewSettingSwitches(view, change),
    items: viewSettingItems({
      view,
      defs: own.defs,
      viewNodes: context.data?.nodes ?? [],
      ownProperties: own.properties,
      change,
      own: {
        add: (type) => void own.onAddProperty(type),
        setValue: own.onChangeValue,
        rename: own.onRenameProperty,
        setOptions: own.onChangeOptions,
        remove: own.onDeleteProperty,
      },
    }),
  };
}

/**
 * An "옵션" button with the view settings, for view pages until the page's own options menu
 * hosts them. A press outside closes it, except while a date field inside has the focus.
 */
export function ViewOptionsMenu({ workspaceId, viewId }: { workspaceId: string; viewId: string }) {
  const [open, setOpen] = useState(false);
  const [anchor, setAnchor] = useState<{ top: number; right: number } | null>(null);
  const button = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);
  const { header, items } = useViewSettingsMenu(workspaceId, viewId);
  const close = useCallback(() => setOpen(false), []);

  useEffect(() => {
    if (!open) return;
    const down = (e: MouseEvent) => {
      const active = document.activeElement as HTMLInputElement | null;
      if (active?.type === 'date' && menu.current?.contains(active)) return;
      if (menu.current?.contains(e.target as Node) || button.current?.contains(e.target as Node)) return;
      setOpen(false);
    };
    window.addEventListener('mousedown', down);
    return () => window.removeEventListener('mousedown', down);
  }, [open]);

  const toggle = () => {
    const r = button.current?.getBoundingClientRect();
    if (r) setAnchor({ top: r.bottom + 6, right: Math.max(8, window.innerWidth - r.right) });
    setOpen((o) => !o);
  };

  return (
    <>
      <button ref={button} type="button" className="btn topbar-btn" aria-haspopup="menu" aria-expanded={open} onClick={toggle}>
        옵션
      </button>
      {open && anchor && (
        <div ref={menu}>
          <DrillMenu root={{ header, items }} onClose={close} style={{ top: anchor.top, right: anchor.right }} />
        </div>
      )}
    </>
  );
}
