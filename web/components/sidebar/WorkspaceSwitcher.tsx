'use client';

import { useEffect, useRef, useState } from 'react';
import { useDeleteWorkspace, useRenameWorkspace, useWorkspaces } from '@/lib/workspaces';
import { useWorkspaceNav } from '@/lib/useWorkspaceNav';
import { useUIStore } from '@/lib/uiStore';
import { ConfirmDialog } from '../ConfirmDialog';
import { useFrame } from '../FrameContext';
import { CheckIcon, MoreIcon, PlusIcon, SwitchIcon } from '../icons';
import { clamp, FloatingMenu, InlineRename, MenuItem } from './FloatingMenu';

export const LAST_WORKSPACE_NOTE = '마지막 워크스페이스는 삭제할 수 없습니다';
const MENU_W = 256;
const SUB_W = 184;

export function WorkspaceSwitcher() {
  const { data: workspaces = [] } = useWorkspaces();
  const nav = useWorkspaceNav();
  const frame = useFrame();
  const rename = useRenameWorkspace();
  const remove = useDeleteWorkspace();
  const [menuOpen, setMenuOpen] = useState(false);
  const [sub, setSub] = useState<{ id: string; top: number } | null>(null);
  const [rowRename, setRowRename] = useState<string | null>(null);
  const [headerRename, setHeaderRename] = useState(false);
  const [ctx, setCtx] = useState<{ x: number; y: number } | null>(null);
  const [confirm, setConfirm] = useState<{ id: string; name: string } | null>(null);
  const headerRef = useRef<HTMLDivElement>(null);
  const menuRef = useRef<HTMLDivElement>(null);
  const subRef = useRef<HTMLDivElement>(null);
  const current = workspaces.find((w) => w.id === nav.workspaceId);
  const onlyOne = workspaces.length <= 1;

  // Escape peels one layer at a time: sub-menu, inline rename, menu.
  const layers = useRef({ sub, rowRename });
  layers.current = { sub, rowRename };
  useEffect(() => {
    if (!menuOpen) return;
    const onDown = (e: MouseEvent) => {
      const t = e.target as Node;
      if (headerRef.current?.contains(t) || menuRef.current?.contains(t) || subRef.current?.contains(t)) return;
      setMenuOpen(false);
      setSub(null);
      setRowRename(null);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      if (layers.current.sub) setSub(null);
      else if (layers.current.rowRename) setRowRename(null);
      else setMenuOpen(false);
    };
    window.addEventListener('mousedown', onDown);
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('mousedown', onDown);
      window.removeEventListener('keydown', onKey);
    };
  }, [menuOpen]);

  const commitRename = (workspaceId: string, name: string) => {
    const w = workspaces.find((x) => x.id === workspaceId);
    if (w && name !== w.name) rename.mutate({ workspaceId, name });
  };

  const askDelete = (id: string) => {
    const w = workspaces.find((x) => x.id === id);
    if (w && !onlyOne) setConfirm({ id: w.id, name: w.name });
  };

  const vw = typeof window === 'undefined' ? 1024 : window.innerWidth;
  const vh = typeof window === 'undefined' ? 768 : window.innerHeight;
  const rect = menuOpen ? headerRef.current?.getBoundingClientRect() : undefined;
  const menuLeft = rect ? clamp(rect.left, 8, vw - MENU_W - 8) : 8;
  const menuTop = rect ? rect.bottom + 6 : 40;
  let subLeft = menuLeft + MENU_W + 4;
  if (subLeft + SUB_W > vw - 8) subLeft = Math.max(8, menuLeft - SUB_W - 4);

  return (
    <div ref={headerRef}>
      {headerRename && current ? (
        <div className="sb-row sb-ws">
          <InlineRename initial={current.name} label="워크스페이스 이름" onCommit={(n) => commitRename(current.id, n)} onDone={() => setHeaderRename(false)} />
        </div>
      ) : (
        <button
          type="button"
          className="sb-row sb-ws"
          aria-haspopup="menu"
          aria-expanded={menuOpen}
          onClick={() => setMenuOpen((o) => !o)}
          onContextMenu={(e) => {
            e.preventDefault();
            setMenuOpen(false);
            setCtx({ x: e.clientX, y: e.clientY });
          }}
        >
          <span className="badge">{(current?.name ?? 'W').slice(0, 1).toUpperCase()}</span>
          <span className="sb-label">{current?.name ?? '워크스페이스'}</span>
          <SwitchIcon size={14} />
        </button>
      )}
      {menuOpen && (
        <div ref={menuRef} className="menu" role="menu" aria-label="워크스페이스" style={{ position: 'fixed', left: menuLeft, top: menuTop, width: MENU_W }}>
          <div className="menu-note">워크스페이스</div>
          {workspaces.map((w) =>
            rowRename === w.id ? (
              <div key={w.id} className="menu-row">
                <InlineRename initial={w.name} label="워크스페이스 이름" onCommit={(n) => commitRename(w.id, n)} onDone={() => setRowRename(null)} />
              </div>
            ) : (
              <div key={w.id} className={sub?.id === w.id ? 'menu-row ws-row open' : 'menu-row ws-row'}>
                <button
                  type="button"
                  role="menuitem"
                  className="ws-row-main"
                  onClick={() => {
                    setMenuOpen(false);
                    setSub(null);
                    nav.switchWorkspace(w.id);
                  }}
                >
                  <span className="badge">{w.name.slice(0, 1).toUpperCase()}</span>
                  <span className="sb-label">{w.name}</span>
                  {w.id === nav.workspaceId && <CheckIcon size={14} />}
                </button>
                <button
                  type="button"
                  className="icon-btn hover-only"
                  aria-label="워크스페이스 옵션"
                  title="옵션"
                  onClick={(e) => {
                    const r = (e.currentTarget.parentElement as HTMLElement).getBoundingClientRect();
                    setSub((s) => (s?.id === w.id ? null : { id: w.id, top: Math.min(r.top, window.innerHeight - 110) }));
                  }}
                >
                  <MoreIcon size={14} />
                </button>
              </div>
            ),
          )}
          <div className="menu-sep" />
          <MenuItem
            onClick={() => {
              setMenuOpen(false);
              useUIStore.getState().closeMobileNav();
              frame.openCreateWorkspace();
            }}
          >
            <PlusIcon size={14} />
            <span>새 워크스페이스</span>
          </MenuItem>
        </div>
      )}
      {menuOpen && sub && (
        <div ref={subRef} className="menu" role="menu" style={{ position: 'fixed', left: subLeft, top: sub.top, width: SUB_W }}>
          <RenameDeleteItems
            onlyOne={onlyOne}
            onRename={() => {
              setRowRename(sub.id);
              setSub(null);
            }}
            onDelete={() => {
              askDelete(sub.id);
              setSub(null);
              setMenuOpen(false);
            }}
          />
        </div>
      )}
      {ctx && (
        <FloatingMenu left={clamp(ctx.x, 8, vw - SUB_W - 8)} top={Math.min(ctx.y, vh - 110)} width={SUB_W} onClose={() => setCtx(null)}>
          <RenameDeleteItems
            onlyOne={onlyOne}
            onRename={() => {
              setCtx(null);
              setHeaderRename(true);
            }}
            onDelete={() => {
              setCtx(null);
              askDelete(nav.workspaceId);
            }}
          />
        </FloatingMenu>
      )}
      {confirm && (
        <ConfirmDialog
          danger
          title="워크스페이스 삭제"
          message={`‘${confirm.name}’ 워크스페이스를 삭제할까요?\n포함된 모든 뷰·노드가 사라지며 되돌릴 수 없어요.`}
          confirmLabel="삭제"
          onCancel={() => setConfirm(null)}
          onConfirm={async () => {
            const next = workspaces.find((w) => w.id !== confirm.id);
            await remove.mutateAsync(confirm.id);
            setConfirm(null);
            if (next) nav.switchWorkspace(next.id);
          }}
        />
      )}
    </div>
  );
}

// "이름 변경" and "삭제" of the workspace sub-menu and context menu; the last workspace cannot go.
function RenameDeleteItems({ onlyOne, onRename, onDelete }: { onlyOne: boolean; onRename: () => void; onDelete: () => void }) {
  return (
    <>
      <MenuItem onClick={onRename}>이름 변경</MenuItem>
      <div className="menu-sep" />
      <span title={onlyOne ? LAST_WORKSPACE_NOTE : undefined} style={{ display: 'block' }}>
        <MenuItem danger disabled={onlyOne} onClick={onDelete}>
          삭제
        </MenuItem>
      </span>
    </>
  );
}
