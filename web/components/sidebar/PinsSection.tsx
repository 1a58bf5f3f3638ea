'use client';

import { useCallback, useEffect, useMemo, useRef, useState, type DragEvent, type MutableRefObject } from 'react';
import type { GraphNode, Shelf } from '@/lib/node-model';
import {
  computeDropTarget,
  hasSidebarPinDrag,
  readSidebarPinDrag,
  reorderItems,
  reorderTarget,
  SIDEBAR_PIN_DRAG_MIME,
  topLevelEntries,
  type DropTarget,
  type PinDragPayload,
  type PinItem,
  type ShelfFolder,
} from '@/lib/sidebar/pins';
import { useShelfMutations } from '@/lib/sidebar/shelf';
import { ConfirmDialog } from '../ConfirmDialog';
import { FolderIcon, FolderOpenIcon, MoreIcon, PlusIcon } from '../icons';
import { clamp, FloatingMenu, InlineRename, MenuItem } from './FloatingMenu';
import { NodeRow, type NodeActions } from './NodeRow';

const sameTarget = (a: DropTarget, b: DropTarget) => JSON.stringify(a) === JSON.stringify(b);
const FOLDER_MENU_W = 176;

export interface PinDrag {
  dragged: PinDragPayload | null;
  ref: MutableRefObject<PinDragPayload | null>;
  start: (payload: PinDragPayload) => (e: DragEvent) => void;
  end: () => void;
}

/** The remembered dragged item, shared by the pins and the recent and new lists. */
export function usePinDrag(): PinDrag {
  const [dragged, setDragged] = useState<PinDragPayload | null>(null);
  const ref = useRef<PinDragPayload | null>(null);
  const start = useCallback(
    (payload: PinDragPayload) => (e: DragEvent) => {
      ref.current = payload;
      setDragged(payload);
      e.dataTransfer.effectAllowed = 'copyMove';
      e.dataTransfer.setData(SIDEBAR_PIN_DRAG_MIME, JSON.stringify(payload));
    },
    [],
  );
  const end = useCallback(() => {
    ref.current = null;
    setDragged(null);
  }, []);
  return { dragged, ref, start, end };
}

export function PinsSection({
  shelf,
  actions,
  drag,
  createNodeInFolder,
}: {
  shelf: Shelf;
  actions: NodeActions;
  drag: PinDrag;
  createNodeInFolder: (folderId: string) => Promise<void>;
}) {
  const ws = actions.workspaceId;
  const m = useShelfMutations(ws);
  const { dragged, ref: draggedRef } = drag;
  const [target, setTarget] = useState<DropTarget>(null);
  useEffect(() => {
    if (!dragged) setTarget(null);
  }, [dragged]);
  const [renamingFolder, setRenamingFolder] = useState<{ id: string; name: string } | null>(null);
  const [folderMenu, setFolderMenu] = useState<{ folder: ShelfFolder; x: number; y: number; atPointer: boolean } | null>(null);
  const [confirmFolder, setConfirmFolder] = useState<ShelfFolder | null>(null);
  const sectionRef = useRef<HTMLDivElement>(null);

  const entries = useMemo(() => topLevelEntries(shelf), [shelf]);
  const topItems: PinItem[] = entries.map((e) => ({ kind: e.kind, id: e.id }));
  const folderItems = (f: ShelfFolder): PinItem[] => f.nodes.map((n) => ({ kind: 'node', id: n.id }));

  const startDrag = drag.start;
  const endDrag = () => {
    drag.end();
    setTarget(null);
  };
  const updateTarget = (t: DropTarget) => setTarget((old) => (sameTarget(old, t) ? old : t));

  const overRow = (row: { kind: 'folder' | 'node'; id: string; folderId: string | null; index: number }, list: PinItem[]) => (e: DragEvent<HTMLElement>) => {
    const item = draggedRef.current;
    if (!item || !hasSidebarPinDrag(e)) return;
    e.preventDefault();
    e.stopPropagation();
    e.dataTransfer.dropEffect = 'move';
    const r = e.currentTarget.getBoundingClientRect();
    const fraction = r.height > 0 ? (e.clientY - r.top) / r.height : 0.5;
    updateTarget(computeDropTarget({ dragged: item, row, list, fraction }));
  };
  const overEmptyFolder = (f: ShelfFolder) => (e: DragEvent<HTMLElement>) => {
    const item = draggedRef.current;
    if (!item || !hasSidebarPinDrag(e) || item.kind !== 'node') return;
    e.preventDefault();
    e.stopPropagation();
    e.dataTransfer.dropEffect = 'move';
    updateTarget(reorderTarget(item, f.id, [], 0));
  };

  const drop = (e: DragEvent) => {
    if (!hasSidebarPinDrag(e)) return;
    e.preventDefault();
    const item = draggedRef.current ?? readSidebarPinDrag(e);
    const t = target;
    endDrag();
    if (!item || !t) return;
    if (t.type === 'into') {
      if (item.kind !== 'node') return;
      const folder = shelf.favoriteFolders.find((f) => f.id === t.folderId);
      m.moveNodeToFolder.mutate({ nodeId: item.id, folderId: t.folderId });
      if (folder?.collapsed) m.updateFolder.mutate({ folderId: t.folderId, collapsed: false });
      return;
    }
    const folder = t.folderId ? shelf.favoriteFolders.find((f) => f.id === t.folderId) : null;
    if (t.folderId && (!folder || item.kind !== 'node')) return;
    const list = folder ? folderItems(folder) : topItems;
    const next = reorderItems(list, { kind: item.kind, id: item.id }, t.index);
    if (next) m.reorder.mutate({ folderId: t.folderId, items: next });
  };

  const line = (folderId: string | null, index: number, indent: boolean) =>
    target?.type === 'reorder' && target.folderId === folderId && target.index === index ? (
      <div className={indent ? 'drop-line indent' : 'drop-line'} data-testid="pin-drop-line" />
    ) : null;

  const nodeRow = (n: GraphNode, folderId: string | null, index: number, list: PinItem[]) => (
    <NodeRow
      key={n.id}
      node={n}
      actions={actions}
      indent={folderId !== null}
      dragging={dragged?.kind === 'node' && dragged.id === n.id}
      onDragStart={startDrag({ kind: 'node', id: n.id, sourceFolderId: folderId })}
      onDragEnd={endDrag}
      onDragOver={overRow({ kind: 'node', id: n.id, folderId, index }, list)}
    />
  );

  const createFolder = () => {
    m.createFolder.mutate('새 폴더', {
      onSuccess: (reply) => {
        if (reply?.folder?.id) setRenamingFolder({ id: reply.folder.id, name: reply.folder.name });
      },
    });
  };

  const vw = typeof window === 'undefined' ? 1024 : window.innerWidth;
  const vh = typeof window === 'undefined' ? 768 : window.innerHeight;

  return (
    <div
      ref={sectionRef}
      className="sb-section"
      aria-label="핀"
      onDragOver={(e) => {
        if (draggedRef.current && hasSidebarPinDrag(e)) e.preventDefault();
      }}
      onDragLeave={(e) => {
        if (!sectionRef.current?.contains(e.relatedTarget as Node | null)) setTarget(null);
      }}
      onDrop={drop}
    >
      <div className="sb-caption sb-caption-row">
        <span>핀</span>
        <button type="button" className="icon-btn hover-only" title="핀 폴더 추가" aria-label="핀 폴더 추가" disabled={!ws || m.createFolder.isPending} onClick={createFolder}>
          <PlusIcon size={13} />
        </button>
      </div>
      {entries.map((e, index) => {
        if (e.kind === 'node') {
          return (
            <div key={`node:${e.id}`}>
              {line(null, index, false)}
              {nodeRow(e.node, null, index, topItems)}
            </div>
          );
        }
        const f = e.folder;
        const into = target?.type === 'into' && target.folderId === f.id;
        const items = folderItems(f);
        return (
          <div key={`folder:${f.id}`}>
            {line(null, index, false)}
            {renamingFolder?.id === f.id ? (
              <div className="sb-row">
                <FolderOpenIcon />
                <InlineRename
                  initial={renamingFolder.name}
                  label="핀 폴더 이름"
                  onCommit={(name) => m.updateFolder.mutate({ folderId: f.id, name })}
                  onDone={() => setRenamingFolder(null)}
                />
              </div>
            ) : (
              <div
                className={['sb-row', 'sb-folder', into ? 'drop-into' : ''].filter(Boolean).join(' ')}
                draggable
                style={dragged?.kind === 'folder' && dragged.id === f.id ? { opacity: 0.5 } : undefined}
                onDragStart={startDrag({ kind: 'folder', id: f.id })}
                onDragEnd={endDrag}
                onDragOver={overRow({ kind: 'folder', id: f.id, folderId: null, index }, topItems)}
                onContextMenu={(ev) => {
                  ev.preventDefault();
                  setFolderMenu({ folder: f, x: ev.clientX, y: ev.clientY, atPointer: true });
                }}
              >
                <button
                  type="button"
                  className="sb-row-main"
                  title={f.name}
                  aria-expanded={!f.collapsed}
                  onClick={() => m.updateFolder.mutate({ folderId: f.id, collapsed: !f.collapsed })}
                >
                  {f.collapsed ? <FolderIcon /> : <FolderOpenIcon />}
                  <span className="sb-label">{f.name}</span>
                  {f.collapsed && f.nodes.length > 0 && <span className="sb-count">{f.nodes.length}</span>}
                </button>
                <button
                  type="button"
                  className={folderMenu?.folder.id === f.id ? 'icon-btn hover-only open' : 'icon-btn hover-only'}
                  aria-label="폴더 더 보기"
                  title="더 보기"
                  onClick={(ev) => {
                    const r = ev.currentTarget.getBoundingClientRect();
                    setFolderMenu({ folder: f, x: r.right, y: r.bottom + 4, atPointer: false });
                  }}
                >
                  <MoreIcon size={14} />
                </button>
              </div>
            )}
            {!f.collapsed && (
              <div role="group" aria-label={f.name}>
                {f.nodes.length === 0 ? (
                  <>
                    {line(f.id, 0, true)}
                    <div className="sb-empty indent" onDragOver={overEmptyFolder(f)}>
                      비어 있음
                    </div>
                  </>
                ) : (
                  f.nodes.map((n, i) => (
                    <div key={n.id}>
                      {line(f.id, i, true)}
                      {nodeRow(n, f.id, i, items)}
                    </div>
                  ))
                )}
                {f.nodes.length > 0 && line(f.id, f.nodes.length, true)}
              </div>
            )}
          </div>
        );
      })}
      {line(null, entries.length, false)}
      {folderMenu && (
        <FloatingMenu
          left={clamp(folderMenu.atPointer ? folderMenu.x : folderMenu.x - FOLDER_MENU_W, 8, vw - FOLDER_MENU_W - 8)}
          top={Math.min(folderMenu.y, vh - 184)}
          width={FOLDER_MENU_W}
          onClose={() => setFolderMenu(null)}
          label="폴더 메뉴"
        >
          <MenuItem
            onClick={() => {
              const f = folderMenu.folder;
              setFolderMenu(null);
              void createNodeInFolder(f.id).then(() => {
                if (f.collapsed) m.updateFolder.mutate({ folderId: f.id, collapsed: false });
              });
            }}
          >
            새 노드
          </MenuItem>
          <div className="menu-sep" />
          <MenuItem
            onClick={() => {
              setRenamingFolder({ id: folderMenu.folder.id, name: folderMenu.folder.name });
              setFolderMenu(null);
            }}
          >
            이름 변경
          </MenuItem>
          <div className="menu-sep" />
          <MenuItem
            danger
            onClick={() => {
              setConfirmFolder(folderMenu.folder);
              setFolderMenu(null);
            }}
          >
            삭제
          </MenuItem>
        </FloatingMenu>
      )}
      {confirmFolder && (
        <ConfirmDialog
          danger
          title="핀 폴더 삭제"
          message={`‘${confirmFolder.name || '새 폴더'}’ 폴더를 삭제할까요?\n안의 핀은 삭제되지 않고 핀 목록으로 돌아옵니다.`}
          confirmLabel="삭제"
          onCancel={() => setConfirmFolder(null)}
          onConfirm={() => {
            m.deleteFolder.mutate({ folderId: confirmFolder.id });
            setConfirmFolder(null);
          }}
        />
      )}
    </div>
  );
}

/** "최근" and "새 항목": rows that can be dragged into the pins but are not reorder targets. */
export function NodeListSection({ caption, nodes, actions, drag }: { caption: string; nodes: GraphNode[]; actions: NodeActions; drag: PinDrag }) {
  if (nodes.length === 0) return null;
  return (
    <div className="sb-section" aria-label={caption}>
      <div className="sb-caption">{caption}</div>
      {nodes.map((n) => (
        <NodeRow
          key={n.id}
          node={n}
          actions={actions}
          dragging={drag.dragged?.kind === 'node' && drag.dragged.id === n.id}
          onDragStart={drag.start({ kind: 'node', id: n.id, sourceFolderId: null })}
          onDragEnd={drag.end}
        />
      ))}
    </div>
  );
}
