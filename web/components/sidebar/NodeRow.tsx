'use client';

import { useState, type DragEvent } from 'react';
import { nodeTypeGlyph, nodeTypeValue, nodeViewValue, type GraphNode } from '@/lib/node-model';
import { openNodeWindow } from '@/lib/openNodeWindow';
import { useUIStore } from '@/lib/uiStore';
import { ConfirmDialog } from '../ConfirmDialog';
import { ExternalIcon, MoreIcon, PinIcon } from '../icons';
import { clamp, FloatingMenu, InlineRename, MenuItem } from './FloatingMenu';

export interface NodeActions {
  open: (id: string) => void;
  hover: (id: string) => void;
  rename: (id: string, title: string) => void;
  toggleFavorite: (node: GraphNode) => void;
  duplicate: (node: GraphNode) => void;
  archive: (node: GraphNode) => Promise<unknown>;
  workspaceId: string;
}

const MENU_W = 176;

export function NodeRow({
  node,
  actions,
  indent = false,
  dragging = false,
  onDragStart,
  onDragEnd,
  onDragOver,
}: {
  node: GraphNode;
  actions: NodeActions;
  indent?: boolean;
  dragging?: boolean;
  onDragStart?: (e: DragEvent) => void;
  onDragEnd?: () => void;
  onDragOver?: (e: DragEvent<HTMLElement>) => void;
}) {
  const selected = useUIStore((s) => s.selection?.kind === 'node' && s.selection.id === node.id);
  const [renaming, setRenaming] = useState(false);
  const [menu, setMenu] = useState<{ x: number; y: number; atPointer: boolean } | null>(null);
  const [confirm, setConfirm] = useState(false);
  const title = node.title || '제목 없음';
  const glyph = node.icon || nodeTypeGlyph(nodeTypeValue(node), nodeViewValue(node));
  const vw = typeof window === 'undefined' ? 1024 : window.innerWidth;
  const vh = typeof window === 'undefined' ? 768 : window.innerHeight;

  const cls = ['sb-row', 'sb-node', selected ? 'active' : '', indent ? 'indent' : ''].filter(Boolean).join(' ');
  return (
    <>
      {renaming ? (
        <div className={cls}>
          <span className="sb-glyph" aria-hidden="true">{glyph}</span>
          <InlineRename initial={node.title} label="노드 이름" onCommit={(t) => actions.rename(node.id, t)} onDone={() => setRenaming(false)} />
        </div>
      ) : (
        <div
          className={cls}
          style={dragging ? { opacity: 0.5 } : undefined}
          draggable={!!onDragStart}
          onDragStart={onDragStart}
          onDragEnd={onDragEnd}
          onDragOver={onDragOver}
          onMouseEnter={() => actions.hover(node.id)}
          onContextMenu={(e) => {
            e.preventDefault();
            setMenu({ x: e.clientX, y: e.clientY, atPointer: true });
          }}
        >
          <button type="button" className="sb-row-main" onClick={() => actions.open(node.id)} data-node-id={node.id}>
            <span className="sb-glyph" aria-hidden="true">
              {glyph}
            </span>
            <span className="sb-label">{node.title || '제목 없음'}</span>
          </button>
          <button
            type="button"
            className={menu ? 'icon-btn hover-only open' : 'icon-btn hover-only'}
            aria-label="더 보기"
            title="더 보기"
            onClick={(e) => {
              const r = e.currentTarget.getBoundingClientRect();
              setMenu({ x: r.right, y: r.bottom + 4, atPointer: false });
            }}
          >
            <MoreIcon size={14} />
          </button>
        </div>
      )}
      {menu && (
        <FloatingMenu
          left={clamp(menu.atPointer ? menu.x : menu.x - MENU_W, 8, vw - MENU_W - 8)}
          top={Math.min(menu.y, vh - 232)}
          width={MENU_W}
          onClose={() => setMenu(null)}
          label="노드 메뉴"
        >
          <MenuItem
            onClick={() => {
              setMenu(null);
              useUIStore.getState().closeMobileNav();
              openNodeWindow(`/w/${actions.workspaceId}/${node.id}`, title);
            }}
          >
            <ExternalIcon size={14} />
            새창에서 열기
          </MenuItem>
          <MenuItem
            onClick={() => {
              setMenu(null);
              setRenaming(true);
            }}
          >
            이름 변경
          </MenuItem>
          <MenuItem
            onClick={() => {
              setMenu(null);
              actions.toggleFavorite(node);
            }}
          >
            <PinIcon size={14} filled={node.isFavorite} />
            {node.isFavorite ? '고정 해제' : '고정'}
          </MenuItem>
          <MenuItem
            onClick={() => {
              setMenu(null);
              actions.duplicate(node);
            }}
          >
            복제
          </MenuItem>
          <div className="menu-sep" />
          <MenuItem
            danger
            onClick={() => {
              setMenu(null);
              setConfirm(true);
            }}
          >
            삭제
          </MenuItem>
        </FloatingMenu>
      )}
      {confirm && (
        <ConfirmDialog
          danger
          title="노드 삭제"
          message={`‘${title}’ 노드를 삭제할까요?\n되돌릴 수 없어요.`}
          confirmLabel="삭제"
          onCancel={() => setConfirm(false)}
          onConfirm={async () => {
            await actions.archive(node);
            setConfirm(false);
          }}
        />
      )}
    </>
  );
}
