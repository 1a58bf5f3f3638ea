'use client';

import { useEffect } from 'react';
import { useQueryClient } from '@tanstack/react-query';
import { getSupabaseBrowser } from './supabase';
import { createInvalidationDebouncer, invalidateByPrefix, syncBindings } from './sync';

/** Holds the "db-sync:<ws>" channel while workspace ws is open. */
export function useWorkspaceSync(ws: string): void {
  const qc = useQueryClient();
  useEffect(() => {
    if (!ws) return;
    const supabase = getSupabaseBrowser();
    const debouncer = createInvalidationDebouncer(invalidateByPrefix(qc));
    let channel = supabase.channel(`db-sync:${ws}`);
    for (const b of syncBindings(ws)) {
      const filter = { event: '*' as const, schema: 'public', table: b.table, ...(b.filter ? { filter: b.filter } : {}) };
      channel = channel.on('postgres_changes', filter, () => debouncer.schedule(b.keys));
    }
    channel.subscribe();
    return () => {
      debouncer.clear();
      void supabase.removeChannel(channel);
    };
  }, [ws, qc]);
}
