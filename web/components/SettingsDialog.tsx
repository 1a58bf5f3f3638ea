'use client';

import { useState } from 'react';
import { createPortal } from 'react-dom';
import { useUIStore } from '@/lib/uiStore';
import { getSupabaseBrowser } from '@/lib/supabase';
import { useCurrentUser } from '@/lib/workspaces';
import { APP_VERSION } from '@/lib/config';

// Interim settings: appearance and account. The full dialog with its tabs replaces this.
export function SettingsDialog({ onClose }: { onClose: () => void }) {
  const theme = useUIStore((s) => s.theme);
  const setTheme = useUIStore((s) => s.setTheme);
  const { data: email } = useCurrentUser();
  const [signingOut, setSigningOut] = useState(false);

  const signOut = async () => {
    if (signingOut) return;
    setSigningOut(true);
    try {
      await getSupabaseBrowser().auth.signOut();
    } finally {
      window.location.replace('/login');
    }
  };

  return createPortal(
    <div className="layer" onMouseDown={onClose} onKeyDown={(e) => e.key === 'Escape' && onClose()}>
      <div className="dialog" role="dialog" aria-modal="true" aria-labelledby="settings-title" onMouseDown={(e) => e.stopPropagation()}>
        <h2 id="settings-title">설정</h2>
        <p>{email || ' '}</p>
        <div className="actions" style={{ justifyContent: 'space-between', marginBottom: 14 }}>
          <span>테마</span>
          <span style={{ display: 'flex', gap: 6 }}>
            <button type="button" className={theme === 'light' ? 'btn primary' : 'btn'} aria-pressed={theme === 'light'} onClick={() => setTheme('light')}>
              라이트
            </button>
            <button type="button" className={theme === 'dark' ? 'btn primary' : 'btn'} aria-pressed={theme === 'dark'} onClick={() => setTheme('dark')}>
              다크
            </button>
          </span>
        </div>
        <div className="actions" style={{ justifyContent: 'space-between' }}>
          <span style={{ color: 'var(--muted)', fontSize: 12 }}>v{APP_VERSION}</span>
          <span style={{ display: 'flex', gap: 6 }}>
            <button type="button" className="btn" disabled={signingOut} onClick={() => void signOut()}>
              {signingOut ? '로그아웃 중…' : '로그아웃'}
            </button>
            <button type="button" className="btn primary" onClick={onClose}>
              닫기
            </button>
          </span>
        </div>
      </div>
    </div>,
    document.body,
  );
}
