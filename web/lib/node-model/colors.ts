import type { PropertyEntry } from './types';

export const PROPERTY_TYPE_META = {
  text: { label: '텍스트', color: '#64748b' },
  number: { label: '숫자', color: '#b45309' },
  checkbox: { label: '체크박스', color: '#0f766e' },
  date: { label: '날짜', color: '#2563eb' },
  select: { label: '선택', color: '#7c3aed' },
  multi_select: { label: '다중 선택', color: '#db2777' },
  status: { label: '상태', color: '#16a34a' },
  url: { label: '링크', color: '#0891b2' },
} as const;

export function propertyTypeMeta(type: string): { label: string; color: string } {
  return (PROPERTY_TYPE_META as Record<string, { label: string; color: string }>)[type] ?? PROPERTY_TYPE_META.text;
}

export const NODE_CARD_COLOR_SWATCHES = [
  { label: '기본', background: '', text: '' },
  { label: '회색', background: '#f1f5f9', text: '#1e293b' },
  { label: '빨강', background: '#fee2e2', text: '#7f1d1d' },
  { label: '주황', background: '#ffedd5', text: '#7c2d12' },
  { label: '노랑', background: '#fef3c7', text: '#713f12' },
  { label: '초록', background: '#dcfce7', text: '#14532d' },
  { label: '파랑', background: '#dbeafe', text: '#1e3a8a' },
  { label: '보라', background: '#ede9fe', text: '#4c1d95' },
  { label: '분홍', background: '#fce7f3', text: '#831843' },
  { label: '먹색', background: '#334155', text: '#f8fafc' },
] as const;

export const STATUS_STAGES = [
  { value: '대기', color: '#8f877a' },
  { value: '진행', color: '#5180a3' },
  { value: '커밋', color: '#8c6aa6' },
  { value: '완료', color: '#5b8b6a' },
  { value: '보류', color: '#bf7536' },
  { value: '중단', color: '#bf5a4f' },
] as const;

const DEFAULT_STAGE_COLOR = '#8f877a';

export const OPTION_PALETTE = [
  '#9b7259',
  '#bf7536',
  '#b08a30',
  '#5b8b6a',
  '#bf5a4f',
  '#8c6aa6',
  '#b1568a',
  '#5180a3',
  '#4a8f88',
  '#8f877a',
] as const;

export function statusStageColor(value: unknown): string {
  return STATUS_STAGES.find((s) => s.value === value)?.color ?? DEFAULT_STAGE_COLOR;
}

/** 31-based string hash over UTF-16 code units, wrapped to signed 32 bits, absolute value. */
export function optionHash(value: string): number {
  let h = 0;
  for (let i = 0; i < value.length; i++) h = (Math.imul(31, h) + value.charCodeAt(i)) | 0;
  return Math.abs(h); // JS numbers hold 2147483648 exactly
}

export function optionColor(value: string | null | undefined): string {
  if (!value) return DEFAULT_STAGE_COLOR;
  const stage = STATUS_STAGES.find((s) => s.value === value);
  if (stage) return stage.color;
  return OPTION_PALETTE[optionHash(value) % OPTION_PALETTE.length];
}

export function colorByPropAccent(entries: readonly PropertyEntry[] | null | undefined, propName: string | null | undefined): string | null {
  if (!propName || !propName.trim()) return null;
  const want = propName.trim().toLowerCase();
  const entry = (entries ?? []).find((e) => typeof e?.name === 'string' && e.name.trim().toLowerCase() === want);
  if (!entry) return null;
  if (entry.type === 'checkbox') return entry.value === true ? statusStageColor('완료') : null;
  const v = entry.value;
  let text: string | null = null;
  if (typeof v === 'string' && v !== '') text = v;
  else if (Array.isArray(v)) text = v.find((x) => typeof x === 'string' && x !== '') ?? null;
  return text ? optionColor(text) : null;
}

export function accentCardBackground(color: string): string {
  return `color-mix(in srgb, ${color} 18%, var(--card))`;
}

const HEX_COLOR = /^#([0-9a-fA-F]{3}|[0-9a-fA-F]{6}|[0-9a-fA-F]{8})$/;

function namedColor(entries: readonly PropertyEntry[], name: string): string | null {
  const e = entries.find((x) => typeof x?.name === 'string' && x.name.trim() === name);
  if (!e || typeof e.value !== 'string') return null;
  const v = e.value.trim();
  return HEX_COLOR.test(v) ? v : null;
}

export function contrastTextColor(background: string): string {
  let hex = background.slice(1);
  if (hex.length === 3) hex = hex.split('').map((c) => c + c).join('');
  const r = parseInt(hex.slice(0, 2), 16);
  const g = parseInt(hex.slice(2, 4), 16);
  const b = parseInt(hex.slice(4, 6), 16);
  return 0.2126 * r + 0.7152 * g + 0.0722 * b > 140 ? '#1e293b' : '#f8fafc';
}

export function nodeCustomColors(entries: readonly PropertyEntry[] | null | undefined): {
  background: string | null;
  text: string | null;
} {
  const list = entries ?? [];
  const bgSet = namedColor(list, '색상');
  const textSet = namedColor(list, '글자색');
  let background = bgSet;
  if (!background && textSet) {
    background =
      NODE_CARD_COLOR_SWATCHES.find((s) => s.background !== '' && s.text.toLowerCase() === textSet.toLowerCase())?.background ?? null;
  }
  const text = textSet ?? (background ? contrastTextColor(background) : null);
  return { background, text };
}
