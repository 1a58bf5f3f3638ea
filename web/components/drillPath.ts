import type { ReactNode } from 'react';

export type After = 'close' | 'pop' | 'stay';

export type MenuItem =
  | { kind: 'action'; key: string; label: ReactNode; icon?: ReactNode; dot?: string; value?: ReactNode; danger?: boolean; onSelect: () => void; after?: After }
  | { kind: 'drill'; key: string; label: ReactNode; icon?: ReactNode; value?: ReactNode; panel: MenuPanel }
  | { kind: 'radio'; key: string; label: ReactNode; dot?: string; selected: boolean; onSelect: () => void; after?: After }
  | { kind: 'toggle'; key: string; label: ReactNode; icon?: ReactNode; dot?: string; on: boolean; onToggle: () => void }
  | { kind: 'note'; key: string; label: ReactNode }
  | { kind: 'separator'; key: string };

export interface MenuPanel {
  title?: ReactNode;
  items: MenuItem[];
  header?: ReactNode;
  footer?: ReactNode;
  width?: number;
}

/**
 * Walks the open path from the root; stops at the first key that no longer names a drill
 * item, so a panel whose items changed falls back to the nearest one that still exists.
 */
export function resolveDrillPath(root: MenuPanel, path: readonly string[]): { panel: MenuPanel; depth: number; followed: string[] } {
  let panel = root;
  const followed: string[] = [];
  for (const key of path) {
    const item = panel.items.find((i) => i.key === key);
    if (!item || item.kind !== 'drill') break;
    panel = item.panel;
    followed.push(key);
  }
  return { panel, depth: 1 + followed.length, followed };
}
