'use client';

import { useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { fetchJson } from '@/lib/api';
import { useNodeFamily } from '@/lib/graph/hooks';
import { BoardIcon, CalendarIcon, nodeTypeGlyph, TableIcon } from '@/lib/node-model';
import { normalizeTableContent } from '@/lib/tableContent';
import {
  bodyPreview,
  highlightSegments,
  hitContext,
  LAYOUT_LABELS,
  normalizeSearchReply,
  PREVIEW_DELAY_MS,
  resultItems,
  SEARCH_DEBOUNCE_MS,
  searchPath,
  searchRelativeTime,
  type SearchHit,
  type SearchItem,
  type SearchResults,
  type SearchSort,
} from '@/lib/search/search';
import { ArrowForwardIcon, ChevronDownIcon, SearchIcon } from './icons';

export interface SearchModalProps {
  workspaceId: string;
  currentNodeId?: string | null;
  onClose: () => void;
  onSelectView: (id: string) => void;
  onSelectNode: (id: string) => void;
}

const EMPTY: SearchResults = { views: [], nodes: [] };

function Marked({ text, query }: { text: string; query: string }) {
  return (
    <>
      {highlightSegments(text, query).map((s, i) => (s.hit ? <mark key={i}>{s.text}</mark> : <span key={i}>{s.text}</span>))}
    </>
  );
}

function LayoutIcon({ layout, size = 16 }: { layout: string; size?: number }) {
  if (layout === 'calendar') return <CalendarIcon size={size} />;
  if (layout === 'table') return <TableIcon size={size} />;
  return <BoardIcon size={size} />;
}

export function SearchModal({ workspaceId, currentNodeId, onClose, onSelectView, onSelectNode }: SearchModalProps) {
  const [query, setQuery] = useState('');
  const [titleOnly, setTitleOnly] = useState(false);
  const [sort, setSort] = useState<SearchSort>('relevance');
  const [sortOpen, setSortOpen] = useState(false);
  const [results, setResults] = useState<SearchResults>(EMPTY);
  const [loading, setLoading] = useState(false);
  const [active, setActive] = useState(0);
  const [preview, setPreview] = useState<SearchItem | null>(null);
  const listRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!workspaceId) return;
    const ctrl = new AbortController();
    const timer = window.setTimeout(async () => {
      setLoading(true);
      try {
        const reply = await fetchJson<unknown>(searchPath(workspaceId, query, titleOnly), { signal: ctrl.signal });
        setResults(normalizeSearchReply(reply));
        setActive(0);
      } catch (err) {
        if (ctrl.signal.aborted || (err as Error)?.name === 'AbortError') return;
        setResults(EMPTY);
      } finally {
        if (!ctrl.signal.aborted) setLoading(false);
      }
    }, SEARCH_DEBOUNCE_MS);
    return () => {
      window.clearTimeout(timer);
      ctrl.abort();
    };
  }, [workspaceId, query, titleOnly]);

  const items = useMemo(() => resultItems(results, sort), [results, sort]);
  const activeItem = items.length ? items[Math.min(active, items.length - 1)] : null;

  useEffect(() => {
    const t = window.setTimeout(() => setPreview(activeItem), PREVIEW_DELAY_MS);
    return () => window.clearTimeout(t);
  }, [activeItem]);

  useEffect(() => {
    listRef.current?.querySelector('[data-active="true"]')?.scrollIntoView({ block: 'nearest' });
  }, [active]);

  const open = (item: SearchItem) => {
    if (item.kind === 'view') onSelectView(item.view.id);
    else onSelectNode(item.node.id);
    onClose();
  };

  const trimmed = query.trim();
  const caption = trimmed ? `검색 결과 ${items.length}` : '최근 수정';

  return createPortal(
    <div className="search-layer" onMouseDown={onClose}>
      <div className="search-panel" role="dialog" aria-modal="true" aria-label="검색" onMouseDown={(e) => e.stopPropagation()}>
        <div className="search-input">
          <SearchIcon size={18} />
          <input
            autoFocus
            placeholder="노드·뷰 검색"
            value={query}
            onChange={(e) => setQuery(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Escape') {
                e.preventDefault();
                e.stopPropagation();
                e.nativeEvent.stopImmediatePropagation();
                onClose();
              } else if (e.key === 'ArrowDown') {
                e.preventDefault();
                setActive((a) => Math.max(0, Math.min(a + 1, items.length - 1)));
              } else if (e.key === 'ArrowUp') {
                e.preventDefault();
                setActive((a) => Math.max(0, a - 1));
              } else if (e.key === 'Enter' && !e.nativeEvent.isComposing) {
                e.preventDefault();
                if (activeItem) open(activeItem);
              }
            }}
          />
        </div>
        <div className="search-body">
          <div className="search-results">
            <div className="search-controls">
              <button type="button" className={titleOnly ? 'search-chip on' : 'search-chip'} aria-pressed={titleOnly} onClick={() => setTitleOnly((v) => !v)}>
                <b>Aa</b> 제목만
              </button>
            </div>
            <div className="search-caption">
              <span>{caption}</span>
              {trimmed && (
                <span className="search-sort">
                  <button type="button" className="search-sort-btn" onClick={() => setSortOpen((o) => !o)}>
                    {sort === 'relevance' ? '관련도순' : '최근 수정순'}
                    <ChevronDownIcon size={12} />
                  </button>
                  {sortOpen && (
                    <>
                      <button type="button" className="search-sort-scrim" aria-label="정렬 메뉴 닫기" onClick={() => setSortOpen(false)} />
                      <div className="menu search-sort-menu" role="menu" style={{ width: 120 }}>
                        {(['relevance', 'edited'] as const).map((s) => (
                          <button
                            key={s}
                            type="button"
                            role="menuitem"
                            className="menu-row"
                            onClick={() => {
                              setSort(s);
                              setSortOpen(false);
                            }}
                          >
                            {s === 'relevance' ? '관련도순' : '최근 수정순'}
                          </button>
                        ))}
                      </div>
                    </>
                  )}
                </span>
              )}
            </div>
            <div className="search-list" ref={listRef} role="listbox" aria-label="검색 결과">
              {items.length === 0 ? (
                <div className="search-empty">{loading ? '검색 중…' : '결과가 없습니다'}</div>
              ) : (
                items.map((item, i) => (
                  <div
                    key={`${item.kind}:${item.kind === 'view' ? item.view.id : item.node.id}`}
                    role="option"
                    aria-selected={i === active}
                    data-active={i === active}
                    className={i === active ? 'search-row active' : 'search-row'}
                    onMouseMove={() => i !== active && setActive(i)}
                    onClick={() => open(item)}
                  >
                    {item.kind === 'view' ? <ViewRow view={item.view} query={trimmed} /> : <NodeHitRow hit={item.node} query={trimmed} current={item.node.id === currentNodeId} />}
                  </div>
                ))
              )}
            </div>
            <div className="search-footer">
              <kbd>↑</kbd>
              <kbd>↓</kbd> 이동 <kbd>↵</kbd> 열기 <kbd>esc</kbd> 닫기
            </div>
          </div>
          <div className="search-preview wide-only">
            <Preview workspaceId={workspaceId} item={preview} onOpen={open} />
          </div>
        </div>
      </div>
    </div>,
    document.body,
  );
}

function ViewRow({ view, query }: { view: { id: string; name: string; layout: string }; query: string }) {
  return (
    <>
      <span className="search-glyph">
        <LayoutIcon layout={view.layout} />
      </span>
      <span className="search-text">
        <span className="search-title">
          <Marked text={view.name} query={query} />
          <span className="search-badge">뷰</span>
        </span>
        <span className="search-sub">{LAYOUT_LABELS[view.layout] ?? ''}</span>
      </span>
    </>
  );
}

function NodeHitRow({ hit, query, current }: { hit: SearchHit; query: string; current: boolean }) {
  const context = hitContext(hit);
  return (
    <>
      <span className="search-glyph" aria-hidden="true">
        {hit.icon || nodeTypeGlyph(hit.type, hit.view)}
      </span>
      <span className="search-text">
        <span className="search-title">
          <Marked text={hit.title || '(제목 없음)'} query={query} />
          {current && <span className="search-badge">현재 페이지</span>}
        </span>
        <span className="search-sub">
          {context ? `${context} · ` : ''}
          {searchRelativeTime(hit.updatedAt)} 수정
        </span>
        {hit.snippet && (
          <span className="search-snippet">
            <Marked text={hit.snippet} query={query} />
          </span>
        )}
      </span>
    </>
  );
}

function Preview({ workspaceId, item, onOpen }: { workspaceId: string; item: SearchItem | null; onOpen: (i: SearchItem) => void }) {
  if (!item) return <div className="search-preview-empty">결과를 선택하면 미리 볼 수 있어요</div>;
  if (item.kind === 'view') {
    return (
      <div className="search-preview-view">
        <LayoutIcon layout={item.view.layout} size={28} />
        <div className="search-preview-title">{item.view.name}</div>
        <div className="search-sub">{LAYOUT_LABELS[item.view.layout] ?? ''}</div>
      </div>
    );
  }
  const hit = item.node;
  return (
    <div>
      <div className="search-preview-head">
        <span className="search-sub">{hitContext(hit)}</span>
        <button type="button" className="icon-btn" aria-label="페이지로 열기" title="페이지로 열기" onClick={() => onOpen(item)}>
          <ArrowForwardIcon size={14} />
        </button>
      </div>
      <div className="search-preview-title">
        <span aria-hidden="true">{hit.icon || nodeTypeGlyph(hit.type, hit.view)}</span> {hit.title || '(제목 없음)'}
      </div>
      <div className="search-sub">{searchRelativeTime(hit.updatedAt)} 수정</div>
      <NodePreviewBody workspaceId={workspaceId} hit={hit} />
    </div>
  );
}

function NodePreviewBody({ workspaceId, hit }: { workspaceId: string; hit: SearchHit }) {
  const family = useNodeFamily(workspaceId, hit.id);
  if (family.isLoading) {
    return (
      <div className="search-preview-loading" aria-busy="true">
        <div className="skeleton" />
        <div className="skeleton" />
        <div className="skeleton" />
      </div>
    );
  }
  const node = family.data?.node;
  if (!node) return <div className="search-preview-note">노드를 불러올 수 없어요</div>;
  if (hit.view === '테이블' || hit.type === '테이블') return <TablePreview content={node.content} />;
  return <BodyPreview body={node.body} />;
}

function TablePreview({ content }: { content: unknown }) {
  const table = normalizeTableContent(content);
  if (table.columns.length === 0 && table.rows.length === 0) return <div className="search-preview-note">빈 테이블이에요</div>;
  const cols = table.columns.slice(0, 4);
  return (
    <div className="search-preview-table">
      <table>
        <thead>
          <tr>
            {cols.map((c) => (
              <th key={c.id}>{c.name}</th>
            ))}
          </tr>
        </thead>
        <tbody>
          {table.rows.slice(0, 8).map((r) => (
            <tr key={r.id}>
              {cols.map((c) => (
                <td key={c.id}>{r.cells[c.id]}</td>
              ))}
            </tr>
          ))}
        </tbody>
      </table>
      {table.rows.length > 8 && <div className="search-sub">총 {table.rows.length}행</div>}
    </div>
  );
}

function BodyPreview({ body }: { body: string | null }) {
  const { blocks, truncated } = useMemo(() => bodyPreview(body), [body]);
  if (blocks.length === 0) return <div className="search-preview-note">본문이 비어 있어요</div>;
  return (
    <div className="search-preview-body">
      {blocks.map((b, i): ReactNode => {
        switch (b.kind) {
          case 'code':
            return <pre key={i}>{b.text}</pre>;
          case 'subpage':
            return (
              <div key={i} className="pv-sub">
                ↳ {b.text}
              </div>
            );
          case 'image':
            return (
              <span key={i} className="pv-chip">
                이미지
              </span>
            );
          case 'rule':
            return <hr key={i} />;
          case 'heading':
            return (
              <div key={i} className={`pv-h${b.level}`}>
                {b.text}
              </div>
            );
          case 'todo':
            return (
              <div key={i} className="pv-li">
                {b.done ? '☑' : '☐'} <span style={b.done ? { textDecoration: 'line-through' } : undefined}>{b.text}</span>
              </div>
            );
          case 'bullet':
            return (
              <div key={i} className="pv-li">
                • {b.text}
              </div>
            );
          case 'numbered':
            return (
              <div key={i} className="pv-li">
                · {b.text}
              </div>
            );
          case 'quote':
            return (
              <blockquote key={i} className="pv-quote">
                {b.text}
              </blockquote>
            );
          default:
            return <p key={i}>{b.text}</p>;
        }
      })}
      {truncated && <div className="search-sub">…</div>}
    </div>
  );
}
