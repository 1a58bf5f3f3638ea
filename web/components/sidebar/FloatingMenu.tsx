'use client';

import { useEffect, useRef, type ReactNode, type RefObject } from 'react';
import { createPortal } from 'react-dom';

/** Calls `onClose` on a mouse press outside `refs` and on Escape. */
export function useDismiss(refs: RefObject<HTMLElement | null>[], onClose: () => void, active = true) {
  const close = useRef(onClose);
  close.current = onClose;
  useEffect(() => {
    if (!active) return;
    const onDown = (e: MouseEvent) => {
      if (refs.some((r) => r.current?.contains(e.target as Node))) return;
      close.current();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') close.current();
    };
    window.addEventListener('mousedown', onDown);
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('mousedown', onDown);
      window.removeEventListener('keydown', onKey);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [active]);
}

export const clamp = (v: number, lo: number, hi: number) => Math.max(lo, Math.min(hi, v));

/** A fixed menu of `width` at (left, top); outside presses and Escape close it. */
export function FloatingMenu({
  left,
  top,
  width,
  onClose,
  children,
  label,
}: {
  left: number;
  top: number;
  width: number;
  onClose: () => void;
  children: ReactNode;
  label?: string;
}) {
  const ref = useRef<HTMLDivElement>(null);
  useDismiss([ref], onClose);
  return createPortal(
    <div ref={ref} className="menu" role="menu" aria-label={label} style={{ position: 'fixed', left, top, width }} onContextMenu={(e) => e.preventDefault()}>
      {children}
    </div>,
    document.body,
  );
}

export function MenuItem({
  children,
  onClick,
  danger,
  disabled,
  title,
}: {
  children: ReactNode;
  onClick: () => void;
  danger?: boolean;
  disabled?: boolean;
  title?: string;
}) {
  return (
    <button type="button" role="menuitem" className={danger ? 'menu-row danger' : 'menu-row'} disabled={disabled} title={title} onClick={onClick}>
      {children}
    </button>
  );
}

/** An input that commits a trimmed, non-empty, changed text on Enter or blur, and cancels on Escape. */
export function InlineRename({
  initial,
  label,
  onCommit,
  onDone,
  className = 'field sb-rename',
}: {
  initial: string;
  label?: string;
  onCommit: (text: string) => void;
  onDone: () => void;
  className?: string;
}) {
  const done = useRef(false);
  const finish = (commit: boolean, text: string) => {
    if (done.current) return;
    done.current = true;
    const t = text.trim();
    if (commit && t && t !== initial) onCommit(t);
    onDone();
  };
  return (
    <input
      className={className}
      autoFocus
      aria-label={label}
      defaultValue={initial}
      onFocus={(e) => e.currentTarget.select()}
      onBlur={(e) => finish(true, e.currentTarget.value)}
      onKeyDown={(e) => {
        if (e.key === 'Enter') finish(true, e.currentTarget.value);
        else if (e.key === 'Escape') {
          e.stopPropagation();
          finish(false, '');
        }
      }}
      onClick={(e) => e.stopPropagation()}
    />
  );
}
