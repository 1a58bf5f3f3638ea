import type { QueryClient } from '@tanstack/react-query';
import { fetchJson, jsonBody } from '../api';
import { queryKeys } from '../queryKeys';
import { isTempId } from '../tempIds';
import type { Shelf } from '../node-model/types';
import { mergeNode, updateAllContexts } from './cache';

export const VISIT_INTERVAL_MS = 45_000;

// Shared by every hook instance for the page's lifetime.
const lastVisitSent = new Map<string, number>();

export function resetVisitThrottleForTests(): void {
  lastVisitSent.clear();
}

export function recordVisit(qc: QueryClient, ws: string, nodeId: string, now: number = Date.now()): Promise<void> | undefined {
  if (!ws || !nodeId || isTempId(nodeId)) return undefined;
  const iso = new Date(now).toISOString();
  updateAllContexts(qc, ws, mergeNode(nodeId, { lastAccessedAt: iso }));

  qc.setQueryData<Shelf>(queryKeys.shelf(ws), (old) => {
    if (!old || !Array.isArray(old.inbox)) return old;
    const hit = old.inbox.find((n) => n.id === nodeId);
    if (!hit) return old;
    return {
      ...old,
      inbox: old.inbox.filter((n) => n.id !== nodeId),
      recents: [{ ...hit, lastAccessedAt: iso }, ...(old.recents ?? []).filter((n) => n.id !== nodeId)],
    };
  });

  const last = lastVisitSent.get(nodeId);
  if (last !== undefined && now - last < VISIT_INTERVAL_MS) return undefined;
  lastVisitSent.set(nodeId, now);
  return fetchJson('/api/nodes/visit', { method: 'POST', ...jsonBody({ nodeId }) }).then(
    () => undefined,
    () => {
      // forget the note so the next opening sends again
      if (lastVisitSent.get(nodeId) === now) lastVisitSent.delete(nodeId);
    },
  );
}
