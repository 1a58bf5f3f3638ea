'use client';

import { createContext, useContext } from 'react';
import type { UseMutationResult } from '@tanstack/react-query';

export interface FrameActions {
  openSearch: () => void;
  openSettings: () => void;
  openCreateWorkspace: () => void;
  createWorkspace: UseMutationResult<unknown, Error, string, unknown>;
}

export const FrameContext = createContext<FrameActions | null>(null);

export function useFrame(): FrameActions {
  const f = useContext(FrameContext);
  if (!f) throw new Error('useFrame outside AppFrame');
  return f;
}
