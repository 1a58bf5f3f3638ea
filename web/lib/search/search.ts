import { relativeTime } from '../relativeTime';

export interface SearchView {
  id: string;
  name: string;
  layout: string;
}
export interface SearchHit {
  id: string;
  title: string;
  icon: string | null;
  type: string;
  view: string;
  parentTitle?: string | null;
  groups: string[];
  updatedAt: string;
  snippet?: string | null;
}
export interface SearchResults {
  views: SearchView[];
  nodes: SearchHit[];
}
export type SearchSort = 'relevance' | 'edited';
export type SearchItem = { kind: 'view'; view: SearchView } | { kind: 'node'; node: SearchHit };

export const SEARCH_DEBOUNCE_MS = 160;
export const PREVIEW_DELAY_MS = 120;

export function searchPath(ws: string, q: string, titleOnly: boolean): string {
  const p = new URLSearchParams({ workspaceId: ws, q: q.trim() });
  if (titleOnly) p.set('titleOnly', '1');
  return `/api/search?${p.toString()}`;
}

export function normalizeSearchReply(r: unknown): SearchResults {
  const o = (r && typeof r === 'object' ? r : {}) as Partial<SearchResults>;
  return { views: Array.isArray(o.views) ? o.views : [], nodes: Array.isArray(o.nodes) ? o.nodes : [] };
}

/** Views first, then node hits; "edited" orders the hits by edit time, newest first. */
export function resultItems(results: SearchResults, sort: SearchSort): SearchItem[] {
  const nodes = sort === 'edited' ? [...results.nodes].sort((a, b) => (a.updatedAt < b.updatedAt ? 1 : a.updatedAt > b.updatedAt ? -1 : 0)) : results.nodes;
  return [...results.views.map((view) => ({ kind: 'view' as const, view })), ...nodes.map((node) => ({ kind: 'node' as const, node }))];
}

/** The text cut into plain and matching pieces; matches are case-insensitive and never overlap. */
export function highlightSegments(text: string, query: string): { text: string; hit: boolean }[] {
  const q = query.trim().toLowerCase();
  if (!q || !text) return text ? [{ text, hit: false }] : [];
  const lower = text.toLowerCase();
  // Lower-casing can change lengths outside the common scripts; fall back to no marks then.
  if (lower.length !== text.length) return [{ text, hit: false }];
  const out: { text: string; hit: boolean }[] = [];
  let at = 0;
  for (let i = lower.indexOf(q); i !== -1; i = lower.indexOf(q, i + q.length)) {
    if (i > at) out.push({ text: text.slice(at, i), hit: false });
    out.push({ text: text.slice(i, i + q.length), hit: true });
    at = i + q.length;
  }
  if (at < text.length) out.push({ text: text.slice(at), hit: false });
  return out;
}

export function hitContext(hit: Pick<SearchHit, 'parentTitle' | 'groups'>): string {
  if (hit.parentTitle) return hit.parentTitle;
  return (Array.isArray(hit.groups) ? hit.groups : []).filter((g) => g !== '미분류').join(' · ');
}

export const LAYOUT_LABELS: Record<string, string> = { board: '보드 뷰', calendar: '캘린더 뷰', table: '테이블 뷰' };

/** How long ago, with the full Korean date after 30 days. */
export function searchRelativeTime(iso: string, now: number = Date.now()): string {
  const t = Date.parse(iso);
  if (!Number.isFinite(t)) return '';
  if (now - t >= 30 * 24 * 3_600_000) return new Date(t).toLocaleDateString('ko-KR', { year: 'numeric', month: 'short', day: 'numeric' });
  return relativeTime(t, now);
}

export type PreviewBlock =
  | { kind: 'code'; text: string }
  | { kind: 'subpage'; text: string }
  | { kind: 'image' }
  | { kind: 'rule' }
  | { kind: 'heading'; level: 1 | 2 | 3; text: string }
  | { kind: 'todo'; done: boolean; text: string }
  | { kind: 'bullet'; text: string }
  | { kind: 'numbered'; text: string }
  | { kind: 'quote'; text: string }
  | { kind: 'paragraph'; text: string };

export const PREVIEW_MAX_BLOCKS = 120;

export function cleanInline(s: string): string {
  return s
    .replace(/!\[[^\]]*\]\([^)]*\)/g, '')
    .replace(/<[^>]*>/g, '')
    .replace(/\[([^\]]*)\]\([^)]*\)/g, '$1')
    .replace(/\*\*(.+?)\*\*/g, '$1')
    .replace(/__(.+?)__/g, '$1')
    .replace(/\*(.+?)\*/g, '$1')
    .replace(/(^|\W)_(.+?)_(?=\W|$)/g, '$1$2')
    .replace(/`([^`]*)`/g, '$1')
    .trim();
}

/** A Markdown body as at most 120 preview blocks. */
export function bodyPreview(body: string | null | undefined): { blocks: PreviewBlock[]; truncated: boolean } {
  const blocks: PreviewBlock[] = [];
  if (!body) return { blocks, truncated: false };
  let code: string[] | null = null;
  for (const raw of body.split(/\r?\n/)) {
    if (blocks.length >= PREVIEW_MAX_BLOCKS) return { blocks, truncated: true };
    const line = raw.trim();
    if (line.startsWith('```')) {
      if (code) {
        blocks.push({ kind: 'code', text: code.join('\n') });
        code = null;
      } else code = [];
      continue;
    }
    if (code) {
      code.push(raw);
      continue;
    }
    if (!line) continue;
    const sub = /<div\b[^>]*\bdata-subnode\b[^>]*>(.*?)(<\/div>|$)/i.exec(line);
    if (sub) {
      blocks.push({ kind: 'subpage', text: cleanInline(sub[1]) || '하위 노드' });
      continue;
    }
    if (/^!\[[^\]]*\]\([^)]*\)$/.test(line) || /^<img\b/i.test(line)) {
      blocks.push({ kind: 'image' });
      continue;
    }
    if (/^-{3,}$/.test(line) || /^\*{3,}$/.test(line)) {
      blocks.push({ kind: 'rule' });
      continue;
    }
    const h = /^(#{1,3}) (.*)$/.exec(line);
    if (h) {
      blocks.push({ kind: 'heading', level: h[1].length as 1 | 2 | 3, text: cleanInline(h[2]) });
      continue;
    }
    const todo = /^[-*] \[( |x|X)\] (.*)$/.exec(line);
    if (todo) {
      blocks.push({ kind: 'todo', done: todo[1] !== ' ', text: cleanInline(todo[2]) });
      continue;
    }
    const bullet = /^[-*] (.*)$/.exec(line);
    if (bullet) {
      blocks.push({ kind: 'bullet', text: cleanInline(bullet[1]) });
      continue;
    }
    const num = /^\d+\. (.*)$/.exec(line);
    if (num) {
      blocks.push({ kind: 'numbered', text: cleanInline(num[1]) });
      continue;
    }
    if (line.startsWith('> ')) {
      blocks.push({ kind: 'quote', text: cleanInline(line.slice(2)) });
      continue;
    }
    const text = cleanInline(line);
    if (text) blocks.push({ kind: 'paragraph', text });
  }
  if (code) blocks.push({ kind: 'code', text: code.join('\n') });
  return { blocks, truncated: false };
}
