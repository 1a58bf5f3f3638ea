'use client';

import { useEffect, useState, type CSSProperties } from 'react';
import { ArrowLeftIcon, CheckIcon, ChevronRightIcon, EyeIcon, EyeOffIcon } from './icons';
import { resolveDrillPath, type MenuItem, type MenuPanel } from './drillPath';

export type { MenuItem, MenuPanel } from './drillPath';

export interface DrillMenuProps {
  root: MenuPanel;
  onClose: () => void;
  style?: CSSProperties;
}

export function DrillMenu({ root, onClose, style }: DrillMenuProps) {
  const [path, setPath] = useState<string[]>([]);
  const { panel, depth, followed } = resolveDrillPath(root, path);
  const pop = () => setPath(followed.slice(0, -1));

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      if (depth > 1) setPath(followed.slice(0, -1));
      else onClose();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [depth, followed, onClose]);

  const finish = (after: 'close' | 'pop' | 'stay') => {
    if (after === 'close') onClose();
    else if (after === 'pop') pop();
  };

  const row = (item: MenuItem) => {
    switch (item.kind) {
      case 'separator':
        return <div key={item.key} className="menu-sep" role="separator" />;
      case 'note':
        return (
          <div key={item.key} className="menu-note">
            {item.label}
          </div>
        );
      case 'action':
        return (
          <button
            key={item.key}
            type="button"
            role="menuitem"
            className={item.danger ? 'menu-row danger' : 'menu-row'}
            onClick={() => {
              item.onSelect();
              finish(item.after ?? 'close');
            }}
          >
            {item.dot && <span className="menu-dot" style={{ background: item.dot }} />}
            {item.icon}
            <span>{item.label}</span>
            {item.value !== undefined && <span className="value">{item.value}</span>}
          </button>
        );
      case 'drill':
        return (
          <button key={item.key} type="button" role="menuitem" className="menu-row" onClick={() => setPath([...followed, item.key])}>
            {item.icon}
            <span>{item.label}</span>
            {item.value !== undefined && <span className="value">{item.value}</span>}
            <span className="trail">
              <ChevronRightIcon size={14} />
            </span>
          </button>
        );
      case 'radio':
        return (
          <button
            key={item.key}
            type="button"
            role="menuitemradio"
            aria-checked={item.selected}
            className="menu-row"
            onClick={() => {
              item.onSelect();
              finish(item.after ?? 'pop');
            }}
          >
            {item.dot && <span className="menu-dot" style={{ background: item.dot }} />}
            <span>{item.label}</span>
            {item.selected && (
              <span className="trail">
                <CheckIcon size={14} />
              </span>
            )}
          </button>
        );
      case 'toggle':
        return (
          <button key={item.key} type="button" role="menuitemcheckbox" aria-checked={item.on} className="menu-row" onClick={() => item.onToggle()}>
            {item.dot && <span className="menu-dot" style={{ background: item.dot }} />}
            {item.icon}
            <span>{item.label}</span>
            <span className="trail">{item.on ? <EyeIcon size={14} /> : <EyeOffIcon size={14} />}</span>
          </button>
        );
    }
  };

  return (
    <div
      className="menu"
      role="menu"
      style={{ width: 240, ...style, ...(panel.width ? { width: panel.width } : {}) }}
      onPointerDown={(e) => e.stopPropagation()}
      onMouseDown={(e) => e.stopPropagation()}
      onClick={(e) => e.stopPropagation()}
      onContextMenu={(e) => {
        e.preventDefault();
        e.stopPropagation();
      }}
    >
      {(panel.title !== undefined || depth > 1) && (
        <div className="menu-head">
          {depth > 1 && (
            <button type="button" className="icon-btn" aria-label="뒤로" onClick={pop}>
              <ArrowLeftIcon size={14} />
            </button>
          )}
          {panel.title !== undefined && <span>{panel.title}</span>}
        </div>
      )}
      {panel.header}
      {panel.items.map(row)}
      {panel.footer}
    </div>
  );
}
