'use client';

import { QueryClientProvider } from '@tanstack/react-query';
import { useEffect, useState, type ReactNode } from 'react';
import { createQueryClient } from '@/lib/queryKeys';
import { loadPersistedUI, useUIStore } from '@/lib/uiStore';
import { readStoredTheme } from '@/lib/theme';
import { getSupabaseBrowser } from '@/lib/supabase';
import { createUserChangeTracker } from '@/lib/sync';
import { isDesktopShell } from '@/lib/openNodeWindow';

export function Providers({ children }: { children: ReactNode }) {
  const [queryClient] = useState(createQueryClient);

  useEffect(() => {
    loadPersistedUI();
    useUIStore.getState().setTheme(readStoredTheme());
    if (isDesktopShell()) document.documentElement.classList.add('in-shell');
  }, []);

  useEffect(() => {
    const track = createUserChangeTracker((hadUser) => {
      queryClient.clear();
      useUIStore.getState().clearSelection();
      if (hadUser) window.location.assign('/');
    });
    const { data } = getSupabaseBrowser().auth.onAuthStateChange((_event, session) => {
      track(session?.user?.id ?? null);
    });
    return () => data.subscription.unsubscribe();
  }, [queryClient]);

  return <QueryClientProvider client={queryClient}>{children}</QueryClientProvider>;
}
