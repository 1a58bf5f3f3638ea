import type { GraphNode, PropertyDef, PropertyEntry } from './types';

export const NODE_TYPE_VALUES = [
  '문서',
  '스킬',
  '에이전트',
  '태스크',
  '실행',
  '결정',
  '메모',
  '아티팩트',
  '뷰',
  '소속',
  '유형',
  '섹션',
  'soul',
] as const;
export const NODE_TYPE_SOUL = 'soul';
export const SCHEMA_TYPE_VALUES = ['유형', '소속', '타입', '그룹', '섹션'] as const;

export const NODE_VIEW_PAGE = '페이지';
export const NODE_VIEW_BOARD = '그래프';
export const NODE_VIEW_CALENDAR = '캘린더';
export const NODE_VIEW_CODE = '코드';
export const NODE_VIEW_TABLE = '테이블';
const NODE_VIEW_CHART = '차트';
export const NODE_VIEW_VALUES = [NODE_VIEW_PAGE, NODE_VIEW_BOARD, NODE_VIEW_CALENDAR, NODE_VIEW_CODE, NODE_VIEW_TABLE, NODE_VIEW_CHART];

export const CARD_WIDTH_AUTO = -1;
export const SECTION_DEFAULT_W = 460;
export const SECTION_DEFAULT_H = 320;
export const SECTION_MIN_W = 200;
export const SECTION_MIN_H = 140;
export const NODE_COLOR = '#334155';
export const SYSTEM_AUTHOR_NAME = 'Tessamer';
export const UNTITLED = '제목 없음';

type SystemDef = Pick<PropertyDef, 'key' | 'name' | 'type' | 'options' | 'defaultValue' | 'sort'>;

export const SYSTEM_PROPERTY_GROUP: SystemDef = {
  key: 'group',
  name: '소속',
  type: 'multi_select',
  options: ['미분류'],
  defaultValue: '미분류',
  sort: -1000,
};
export const SYSTEM_PROPERTY_TYPE: SystemDef = {
  key: 'type',
  name: '유형',
  type: 'select',
  options: [...NODE_TYPE_VALUES],
  defaultValue: '문서',
  sort: -999,
};
export const SYSTEM_PROPERTY_VIEW: SystemDef = {
  key: 'view',
  name: '타입',
  type: 'select',
  options: [...NODE_VIEW_VALUES],
  defaultValue: '페이지',
  sort: -998,
};
const SYSTEM_PROPERTY_TAGS: SystemDef = {
  key: 'tags',
  name: '라벨',
  type: 'multi_select',
  options: [],
  defaultValue: '',
  sort: -996,
};
export const SYSTEM_PROPERTIES: SystemDef[] = [SYSTEM_PROPERTY_GROUP, SYSTEM_PROPERTY_TYPE, SYSTEM_PROPERTY_VIEW, SYSTEM_PROPERTY_TAGS];

const ALIASES: Record<string, string[]> = {
  group: ['그룹'],
  type: [],
  view: ['뷰'],
  tags: ['태그'],
};

export function systemPropertyNames(def: { name: string; key?: string | null }): string[] {
  return [def.name, ...((def.key && ALIASES[def.key]) || [])];
}

export function findSystemPropertyValue(
  entries: readonly PropertyEntry[] | null | undefined,
  def: { name: string; key?: string | null },
): unknown {
  if (!Array.isArray(entries)) return undefined;
  const names = systemPropertyNames(def).map((n) => n.toLowerCase());
  for (const e of entries) {
    if (!e || typeof e !== 'object') continue;
    if (def.key && e.id === def.key) return e.value;
    if (typeof e.name === 'string' && names.includes(e.name.toLowerCase())) return e.value;
  }
  return undefined;
}

export function legacyTypeToIdentity(value: unknown): unknown {
  if (value === null || value === undefined || value === '') return '문서';
  if (value === '페이지' || value === '코드' || value === '테이블') return '문서';
  if (value === '타입') return '유형';
  if (value === '그룹') return '소속';
  if (value === '그래프' || value === '캘린더') return '뷰';
  return value;
}

export function legacyTypeToView(value: unknown): string {
  if (value === '그래프') return '그래프';
  if (value === '캘린더') return '캘린더';
  if (value === '코드' || value === 'soul') return '코드';
  if (value === '테이블') return '테이블';
  return '페이지';
}

const nonEmptyText = (v: unknown): v is string => typeof v === 'string' && v !== '';

type HasProperties = { properties?: readonly PropertyEntry[] | null };

export function nodeTypeValue(node: HasProperties): string {
  const t = findSystemPropertyValue(node.properties, SYSTEM_PROPERTY_TYPE);
  return nonEmptyText(t) ? String(legacyTypeToIdentity(t)) : '문서';
}

export function nodeViewValue(node: HasProperties): string {
  const v = findSystemPropertyValue(node.properties, SYSTEM_PROPERTY_VIEW);
  if (nonEmptyText(v)) return v;
  const t = findSystemPropertyValue(node.properties, SYSTEM_PROPERTY_TYPE);
  if (nonEmptyText(t)) return legacyTypeToView(t);
  return '페이지';
}

export function isSchemaNode(node: HasProperties): boolean {
  return (SCHEMA_TYPE_VALUES as readonly string[]).includes(nodeTypeValue(node));
}

export type Surface = 'document' | 'code' | 'table' | 'chart' | 'board' | 'calendar' | 'plain';

const SURFACES: Record<string, Surface> = {
  페이지: 'document',
  문서: 'document',
  코드: 'code',
  soul: 'code',
  테이블: 'table',
  차트: 'chart',
  그래프: 'board',
  소속: 'board',
  그룹: 'board',
  섹션: 'board',
  캘린더: 'calendar',
  유형: 'plain',
  타입: 'plain',
};

export function resolveSurface(view: string | null | undefined, type: string | null | undefined): Surface {
  if (view && Object.prototype.hasOwnProperty.call(SURFACES, view)) return SURFACES[view];
  if (type && Object.prototype.hasOwnProperty.call(SURFACES, type)) return SURFACES[type];
  return 'document';
}

export function nodeTitle(node: { title?: string | null }): string {
  return node.title ? node.title : UNTITLED;
}

export type { GraphNode };
