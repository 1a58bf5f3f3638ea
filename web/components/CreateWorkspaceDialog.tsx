'use client';

import { useState } from 'react';
import { createPortal } from 'react-dom';
import { useFrame } from './FrameContext';

export function CreateWorkspaceDialog({ onClose }: { onClose: () => void }) {
  const { createWorkspace } = useFrame();
  const [name, setName] = useState('');
  const sending = createWorkspace.isPending;
  const trimmed = name.trim();

  const submit = () => {
    if (sending || !trimmed) return;
    createWorkspace.mutate(trimmed, { onSuccess: onClose });
  };

  return createPortal(
    <div className="layer" onMouseDown={onClose}>
      <div className="dialog" role="dialog" aria-modal="true" aria-labelledby="new-ws-title" onMouseDown={(e) => e.stopPropagation()}>
        <h2 id="new-ws-title">새 워크스페이스</h2>
        <input
          className="field"
          autoFocus
          placeholder="워크스페이스 이름"
          value={name}
          onChange={(e) => setName(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') submit();
            if (e.key === 'Escape') onClose();
          }}
        />
        <div className="actions">
          <button type="button" className="btn" onClick={onClose}>
            취소
          </button>
          <button type="button" className="btn primary" disabled={sending || !trimmed} onClick={submit}>
            {sending ? '만드는 중…' : '만들기'}
          </button>
        </div>
      </div>
    </div>,
    document.body,
  );
}
