'use client';

import { useEffect, useState } from 'react';
import { shellBridge } from '@/lib/updater/channel';
import { IDLE, startUpdateCheck, type BannerState } from '@/lib/updater/bannerState';
import styles from './UpdateBanner.module.css';

/** The update notice of shell windows; each window checks once per page load. */
export function UpdateBanner() {
  const [state, setState] = useState<BannerState>(IDLE);

  useEffect(() => {
    const bridge = shellBridge();
    if (!bridge) return;
    return startUpdateCheck(bridge, setState);
  }, []);

  return <UpdateBannerView state={state} onDismiss={() => setState(IDLE)} />;
}

export function UpdateBannerView({ state, onDismiss }: { state: BannerState; onDismiss: () => void }) {
  if (state.kind === 'idle') return null;
  return (
    <div role="status" className={styles.banner} data-state={state.kind}>
      {state.kind === 'available' && (
        <>
          <div className={styles.heading}>업데이트 있음 · v{state.version}</div>
          {state.notes && <div className={styles.notes}>{state.notes}</div>}
          <div className={styles.row}>
            <button type="button" className={styles.primary} onClick={state.run}>
              지금 업데이트
            </button>
            <button type="button" className={styles.secondary} onClick={onDismiss}>
              나중에
            </button>
          </div>
        </>
      )}
      {state.kind === 'downloading' && (
        <>
          <div className={styles.heading}>다운로드 중… {state.pct === null ? '' : `${state.pct}%`}</div>
          <div className={styles.track}>
            <div className={styles.fill} data-testid="update-progress" style={{ width: `${state.pct ?? 40}%` }} />
          </div>
        </>
      )}
      {state.kind === 'ready' && (
        <>
          <div className={styles.heading}>v{state.version} 설치 완료</div>
          <div className={styles.row}>
            <button type="button" className={styles.primary} onClick={state.relaunch}>
              재시작하여 적용
            </button>
          </div>
        </>
      )}
      {state.kind === 'error' && (
        <>
          <div className={styles.failed}>업데이트 실패</div>
          <div className={styles.message}>{state.message}</div>
          <div className={styles.row}>
            <button type="button" className={styles.secondary} onClick={onDismiss}>
              닫기
            </button>
          </div>
        </>
      )}
    </div>
  );
}
