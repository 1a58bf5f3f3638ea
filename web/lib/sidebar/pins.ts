import type { GraphNode, Shelf } from '../node-model/types';

export const SIDEBAR_PIN_DRAG_MIME = 'application/x-tessamer-sidebar-pin';

export type PinKind = 'folder' | 'node';
export interface PinItem {
  kind: PinKind;
  id: string;
}
export type PinDragPayload = { kind: 'folder'; id: string } | { kind: 'node'; id: string; sourceFolderId: string | null };

export type DropTarget = null | { type: 'into'; folderId: string } | { type: 'reorder'; folderId: string | null; index: number };

export type ShelfFolder = Shelf['favoriteFolders'][number];

export const pinKey = (item: PinItem) => `${item.kind}:${item.id}`;

type DragLike = { dataTransfer: { types: ArrayLike<string> | readonly string[]; getData: (t: string) => string } | null };

export function hasSidebarPinDrag(e: DragLike): boolean {
  const types = e.dataTransfer?.types;
  return !!types && Array.from(types).includes(SIDEBAR_PIN_DRAG_MIME);
}

export function parsePinPayload(text: string | null | undefined): PinDragPayload | null {
  if (!text) return null;
  let raw: unknown;
  try {
    raw = JSON.parse(text);
  } catch {
    return null;
  }
  if (!raw || typeof raw !== 'object') return null;
  const r = raw as Record<string, unknown>;
  if (typeof r.id !== 'string') return null;
  if (r.kind === 'folder') return { kind: 'folder', id: r.id };
  if (r.kind === 'node') return { kind: 'node', id: r.id, sourceFolderId: typeof r.sourceFolderId === 'string' ? r.sourceFolderId : null };
  return null;
}

export function readSidebarPinDrag(e: DragLike): PinDragPayload | null {
  try {
    return parsePinPayload(e.dataTransfer?.getData(SIDEBAR_PIN_DRAG_MIME));
  } catch {
    return null;
  }
}

/** Sort key of a pinned node: its reorder position, else when it was pinned, else when it was made. */
export function pinSortKey(n: Pick<GraphNode, 'favoriteSortOrder' | 'favoritedAt' | 'createdAt'>): number {
  if (typeof n.favoriteSortOrder === 'number' && Number.isFinite(n.favoriteSortOrder)) return n.favoriteSortOrder;
  const pinned = n.favoritedAt ? Date.parse(n.favoritedAt) : NaN;
  if (Number.isFinite(pinned)) return pinned;
  const made = n.createdAt ? Date.parse(n.createdAt) : NaN;
  return Number.isFinite(made) ? made : 0;
}

export type TopLevelEntry = { kind: 'folder'; id: string; folder: ShelfFolder } | { kind: 'node'; id: string; node: GraphNode };

/** Folders and loose pins in display order. */
export function topLevelEntries(shelf: Pick<Shelf, 'favoriteFolders' | 'favorites'>): TopLevelEntry[] {
  const keyed: { entry: TopLevelEntry; sort: number; key: string }[] = [
    ...shelf.favoriteFolders.map((folder) => ({
      entry: { kind: 'folder' as const, id: folder.id, folder },
      sort: Number.isFinite(folder.sortOrder) ? folder.sortOrder : 0,
      key: `folder:${folder.id}`,
    })),
    ...shelf.favorites.map((node) => ({ entry: { kind: 'node' as const, id: node.id, node }, sort: pinSortKey(node), key: `node:${node.id}` })),
  ];
  keyed.sort((a, b) => (a.sort !== b.sort ? a.sort - b.sort : a.key.localeCompare(b.key)));
  return keyed.map((k) => k.entry);
}

/** Where a drop would land, from the pointer's relative height within the row it is over. */
export function computeDropTarget(args: {
  dragged: PinDragPayload;
  /** The row: a folder header (always top level), or a node row in the top level or in a folder. */
  row: { kind: PinKind; id: string; folderId: string | null; index: number };
  /** The list the row belongs to. */
  list: readonly PinItem[];
  fraction: number;
}): DropTarget {
  const { dragged, row, list, fraction: f } = args;
  if (dragged.kind === 'folder' && row.folderId !== null) return null;
  if (dragged.kind === 'node' && row.kind === 'folder' && f >= 0.25 && f <= 0.75) {
    return dragged.sourceFolderId === row.id ? null : { type: 'into', folderId: row.id };
  }
  const index = f < 0.5 ? row.index : row.index + 1;
  return reorderTarget(dragged, row.folderId, list, index);
}

/** A reorder target at `index`, or null when the dragged item would stay where it is. */
export function reorderTarget(dragged: PinItem, folderId: string | null, list: readonly PinItem[], index: number): DropTarget {
  const p = list.findIndex((i) => i.kind === dragged.kind && i.id === dragged.id);
  if (p >= 0 && (index === p || index === p + 1)) return null;
  return { type: 'reorder', folderId, index };
}

/** The list after moving `item` to `index`, or null when nothing changes. */
export function reorderItems(list: readonly PinItem[], item: PinItem, index: number): PinItem[] | null {
  const p = list.findIndex((i) => i.kind === item.kind && i.id === item.id);
  const rest = list.filter((_, i) => i !== p);
  let at = p >= 0 && p < index ? index - 1 : index;
  at = Math.max(0, Math.min(rest.length, at));
  const next = [...rest.slice(0, at), { kind: item.kind, id: item.id }, ...rest.slice(at)];
  const same = next.length === list.length && next.every((n, i) => n.kind === list[i].kind && n.id === list[i].id);
  return same ? null : next;
}

// Optimistic shelf edits. Each returns a new shelf and leaves its input alone.

function findNode(shelf: Shelf, id: string): GraphNode | undefined {
  for (const f of shelf.favoriteFolders) {
    const n = f.nodes.find((x) => x.id === id);
    if (n) return n;
  }
  return [...shelf.favorites, ...shelf.recents, ...shelf.inbox].find((x) => x.id === id);
}

const pinned = (n: GraphNode): GraphNode => (n.isFavorite ? n : { ...n, isFavorite: true, favoritedAt: n.favoritedAt ?? new Date().toISOString() });

export function moveNodeIntoFolder(shelf: Shelf, nodeId: string, folderId: string): Shelf {
  const node = findNode(shelf, nodeId);
  if (!node || !shelf.favoriteFolders.some((f) => f.id === folderId)) return shelf;
  const drop = (list: GraphNode[]) => list.filter((n) => n.id !== nodeId);
  return {
    favoriteFolders: shelf.favoriteFolders.map((f) =>
      f.id === folderId ? { ...f, nodes: [...drop(f.nodes), pinned(node)] } : { ...f, nodes: drop(f.nodes) },
    ),
    favorites: drop(shelf.favorites),
    recents: drop(shelf.recents),
    inbox: drop(shelf.inbox),
  };
}

export function updateFolder(shelf: Shelf, folderId: string, fields: { name?: string; collapsed?: boolean }): Shelf {
  return { ...shelf, favoriteFolders: shelf.favoriteFolders.map((f) => (f.id === folderId ? { ...f, ...fields } : f)) };
}

export function deleteFolder(shelf: Shelf, folderId: string): Shelf {
  const folder = shelf.favoriteFolders.find((f) => f.id === folderId);
  if (!folder) return shelf;
  // Returned pins go to the end of the top level, keeping their folder order.
  const top = topLevelEntries(shelf);
  const last = top.reduce((m, e) => Math.max(m, e.kind === 'folder' ? e.folder.sortOrder : pinSortKey(e.node)), 0);
  const returned = folder.nodes.map((n, i) => ({ ...n, favoriteSortOrder: last + 1 + i }));
  return {
    ...shelf,
    favoriteFolders: shelf.favoriteFolders.filter((f) => f.id !== folderId),
    favorites: [...shelf.favorites, ...returned],
  };
}

export function applyReorder(shelf: Shelf, folderId: string | null, items: readonly PinItem[]): Shelf {
  const nodeIds = items.filter((i) => i.kind === 'node').map((i) => i.id);
  const named = new Set(nodeIds);
  const byId = new Map<string, GraphNode>();
  for (const id of nodeIds) {
    const n = findNode(shelf, id);
    if (n) byId.set(id, n);
  }
  const without = (list: GraphNode[]) => list.filter((n) => !named.has(n.id));

  if (folderId !== null) {
    if (!shelf.favoriteFolders.some((f) => f.id === folderId)) return shelf;
    const ordered = nodeIds.flatMap((id, i) => {
      const n = byId.get(id);
      return n ? [{ ...pinned(n), favoriteSortOrder: i + 1 }] : [];
    });
    return {
      favoriteFolders: shelf.favoriteFolders.map((f) => (f.id === folderId ? { ...f, nodes: [...ordered, ...without(f.nodes)] } : { ...f, nodes: without(f.nodes) })),
      favorites: without(shelf.favorites),
      recents: without(shelf.recents),
      inbox: without(shelf.inbox),
    };
  }

  const position = new Map(items.map((item, i) => [pinKey(item), i + 1]));
  const former = topLevelEntries(shelf).filter((e) => !position.has(pinKey(e)));
  former.forEach((e, i) => position.set(pinKey(e), items.length + 1 + i));
  const folders = shelf.favoriteFolders.map((f) => ({ ...f, sortOrder: position.get(`folder:${f.id}`) ?? f.sortOrder, nodes: without(f.nodes) }));
  const loose = [...without(shelf.favorites), ...nodeIds.flatMap((id) => (byId.has(id) ? [pinned(byId.get(id)!)] : []))].map((n) => ({
    ...n,
    favoriteSortOrder: position.get(`node:${n.id}`) ?? n.favoriteSortOrder,
  }));
  return { favoriteFolders: folders, favorites: loose, recents: without(shelf.recents), inbox: without(shelf.inbox) };
}
