import type { GraphNode, PropertyEntry } from './node-model/types';

// Pages that exist only in this client until their first edit.
const drafts = new Map<string, { node: GraphNode; originViewId: string | null }>();

function randomId(): string {
  const c = typeof globalThis !== 'undefined' ? globalThis.crypto : undefined;
  if (c && typeof c.randomUUID === 'function') return c.randomUUID();
  return Math.random().toString(36).slice(2) + Date.now().toString(36);
}

export const isDraftId = (id: string | null | undefined) => typeof id === 'string' && id.startsWith('draft-');

/** A new draft page; `properties` are its starting values (seeded from the origin view's filter). */
export function createDraft(originViewId: string | null, properties: PropertyEntry[] = []): string {
  const id = `draft-${randomId()}`;
  const now = new Date().toISOString();
  drafts.set(id, {
    originViewId,
    node: {
      id,
      title: '',
      parentNodeId: null,
      status: 'approved',
      confidence: 1,
      properties,
      source: {},
      body: '',
      content: null,
      icon: null,
      isFavorite: false,
      favoritedAt: null,
      lastAccessedAt: null,
      createdAt: now,
      updatedAt: now,
    },
  });
  return id;
}

export function getDraft(id: string) {
  return drafts.get(id) ?? null;
}
