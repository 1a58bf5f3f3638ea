import { describe, expect, it } from 'vitest';
import type { GraphNode, Shelf } from '../node-model/types';
import {
  applyReorder,
  computeDropTarget,
  deleteFolder,
  moveNodeIntoFolder,
  parsePinPayload,
  reorderItems,
  topLevelEntries,
  type PinItem,
} from './pins';

const node = (id: string, extra: Partial<GraphNode> = {}): GraphNode =>
  ({ id, title: id, isFavorite: true, favoritedAt: null, createdAt: '2025-01-01T00:00:00Z', properties: [], ...extra }) as GraphNode;
const folder = (id: string, sortOrder: number, nodes: GraphNode[] = [], collapsed = false) => ({ id, name: id, collapsed, sortOrder, nodes });
const shelf = (s: Partial<Shelf>): Shelf => ({ favoriteFolders: [], favorites: [], recents: [], inbox: [], ...s });
const keys = (s: Shelf) => topLevelEntries(s).map((e) => `${e.kind}:${e.id}`);
const F = (id: string): PinItem => ({ kind: 'folder', id });
const N = (id: string): PinItem => ({ kind: 'node', id });

describe('topLevelEntries', () => {
  it('puts ordered items first, then unordered pins oldest pin first', () => {
    const s = shelf({
      favoriteFolders: [folder('f', 3)],
      favorites: [node('ten', { favoritedAt: '2025-03-01T10:00:00Z' }), node('nine', { favoritedAt: '2025-03-01T09:00:00Z' })],
    });
    expect(keys(s)).toEqual(['folder:f', 'node:nine', 'node:ten']);
  });
  it.each([
    ['sort order beats pin time', [node('a', { favoriteSortOrder: 2 }), node('b', { favoriteSortOrder: 1 })], ['node:b', 'node:a']],
    ['falls back to created time', [node('a', { createdAt: '2025-02-02T00:00:00Z' }), node('b', { createdAt: '2025-01-01T00:00:00Z' })], ['node:b', 'node:a']],
    ['ties by item key', [node('b', { favoriteSortOrder: 1 }), node('a', { favoriteSortOrder: 1 })], ['node:a', 'node:b']],
    ['unparsable times sort as 0', [node('a', { favoriteSortOrder: 5 }), node('b', { createdAt: 'nope' })], ['node:b', 'node:a']],
  ])('%s', (_name, favorites, expected) => {
    expect(keys(shelf({ favorites }))).toEqual(expected);
  });
});

describe('computeDropTarget', () => {
  const top = [F('f1'), N('a'), F('f2'), N('b')];
  const nodeFrom = (id: string, sourceFolderId: string | null = null) => ({ kind: 'node' as const, id, sourceFolderId });
  it.each([
    ['node onto middle of a folder header', nodeFrom('b'), { kind: 'folder', id: 'f1', folderId: null, index: 0 }, 0.5, { type: 'into', folderId: 'f1' }],
    ['node from the same folder onto its header', nodeFrom('x', 'f1'), { kind: 'folder', id: 'f1', folderId: null, index: 0 }, 0.5, null],
    ['node from the same folder onto the header top edge', nodeFrom('x', 'f1'), { kind: 'folder', id: 'f1', folderId: null, index: 0 }, 0.1, { type: 'reorder', folderId: null, index: 0 }],
    ['node into another folder', nodeFrom('x', 'f1'), { kind: 'folder', id: 'f2', folderId: null, index: 2 }, 0.25, { type: 'into', folderId: 'f2' }],
    ['folder over a row inside a folder', { kind: 'folder' as const, id: 'f2' }, { kind: 'node', id: 'x', folderId: 'f1', index: 0 }, 0.1, null],
    ['folder over a folder header reorders', { kind: 'folder' as const, id: 'f2' }, { kind: 'folder', id: 'f1', folderId: null, index: 0 }, 0.5, { type: 'reorder', folderId: null, index: 1 }],
    ['third item to the gap above it', nodeFrom('f2-node'), { kind: 'node', id: 'a', folderId: null, index: 1 }, 0.9, { type: 'reorder', folderId: null, index: 2 }],
    ['own row, upper half: no change', nodeFrom('b'), { kind: 'node', id: 'b', folderId: null, index: 3 }, 0.2, null],
    ['own row, lower half: no change', nodeFrom('b'), { kind: 'node', id: 'b', folderId: null, index: 3 }, 0.8, null],
    ['row before, lower half: no change', nodeFrom('b'), { kind: 'folder', id: 'f2', folderId: null, index: 2 }, 0.9, null],
    ['to the top', nodeFrom('b'), { kind: 'folder', id: 'f1', folderId: null, index: 0 }, 0.1, { type: 'reorder', folderId: null, index: 0 }],
  ] as const)('%s', (_name, dragged, row, fraction, expected) => {
    const list = row.folderId ? [N('x'), N('y')] : top;
    expect(computeDropTarget({ dragged, row, list, fraction })).toEqual(expected);
  });
});

describe('reorderItems', () => {
  const list = [F('f'), N('a'), N('b'), N('c')];
  it.each([
    ['third item just above itself', N('b'), 2, null],
    ['third item just below itself', N('b'), 3, null],
    ['third item to the top', N('b'), 0, [N('b'), F('f'), N('a'), N('c')]],
    ['first item to the end', F('f'), 4, [N('a'), N('b'), N('c'), F('f')]],
    ['past the end is clamped', N('a'), 99, [F('f'), N('b'), N('c'), N('a')]],
    ['a new item is inserted', N('r'), 1, [F('f'), N('r'), N('a'), N('b'), N('c')]],
  ])('%s', (_n, item, index, expected) => {
    expect(reorderItems(list, item, index)).toEqual(expected);
  });
});

describe('shelf edits', () => {
  it('deleting a folder returns its pins to the end of the top level', () => {
    const s = shelf({ favoriteFolders: [folder('f', 1, [node('x'), node('y')]), folder('g', 2)], favorites: [node('a', { favoriteSortOrder: 3 })] });
    const next = deleteFolder(s, 'f');
    expect(keys(next)).toEqual(['folder:g', 'node:a', 'node:x', 'node:y']);
    expect(s.favoriteFolders).toHaveLength(2);
  });
  it('deleting a folder after unordered pins keeps the returned pins last', () => {
    const s = shelf({ favoriteFolders: [folder('f', 1, [node('x')])], favorites: [node('a', { favoritedAt: '2025-05-05T00:00:00Z' })] });
    expect(keys(deleteFolder(s, 'f'))).toEqual(['node:a', 'node:x']);
  });
  it('moving a node into a folder takes it out of every other list', () => {
    const s = shelf({ favoriteFolders: [folder('f', 1, [node('x')]), folder('g', 2)], recents: [node('x'), node('r', { isFavorite: false })] });
    const next = moveNodeIntoFolder(s, 'r', 'g');
    expect(next.favoriteFolders[1].nodes.map((n) => [n.id, n.isFavorite])).toEqual([['r', true]]);
    expect(next.recents.map((n) => n.id)).toEqual(['x']);
    expect(moveNodeIntoFolder(s, 'missing', 'g')).toBe(s);
    expect(moveNodeIntoFolder(s, 'x', 'missing')).toBe(s);
  });
  it('a recent node dropped between two pins is pinned there and leaves the recents', () => {
    const s = shelf({ favorites: [node('a', { favoriteSortOrder: 1 }), node('b', { favoriteSortOrder: 2 })], recents: [node('r', { isFavorite: false })] });
    const next = applyReorder(s, null, [N('a'), N('r'), N('b')]);
    expect(keys(next)).toEqual(['node:a', 'node:r', 'node:b']);
    expect(next.recents).toEqual([]);
    expect(next.favorites.find((n) => n.id === 'r')?.isFavorite).toBe(true);
  });
  it('top-level reorder takes nodes out of folders and keeps unnamed items after', () => {
    const s = shelf({ favoriteFolders: [folder('f', 1, [node('x'), node('y')]), folder('g', 2)], favorites: [node('a', { favoriteSortOrder: 3 })] });
    const next = applyReorder(s, null, [N('x'), F('f')]);
    expect(keys(next)).toEqual(['node:x', 'folder:f', 'folder:g', 'node:a']);
    expect(next.favoriteFolders[0].nodes.map((n) => n.id)).toEqual(['y']);
  });
  it('folder reorder puts named nodes first and removes them elsewhere', () => {
    const s = shelf({ favoriteFolders: [folder('f', 1, [node('x'), node('y'), node('z')])], favorites: [node('a')] });
    const next = applyReorder(s, 'f', [N('z'), N('a')]);
    expect(next.favoriteFolders[0].nodes.map((n) => [n.id, n.favoriteSortOrder])).toEqual([['z', 1], ['a', 2], ['x', undefined], ['y', undefined]]);
    expect(next.favorites).toEqual([]);
    expect(applyReorder(s, 'nope', [N('x')])).toBe(s);
  });
});

describe('parsePinPayload', () => {
  it.each([
    ['{"kind":"node","id":"a","sourceFolderId":"f"}', { kind: 'node', id: 'a', sourceFolderId: 'f' }],
    ['{"kind":"node","id":"a","sourceFolderId":3}', { kind: 'node', id: 'a', sourceFolderId: null }],
    ['{"kind":"folder","id":"f"}', { kind: 'folder', id: 'f' }],
    ['{"kind":"node","id":7}', null],
    ['{"kind":"edge","id":"a"}', null],
    ['not json', null],
    ['', null],
    ['null', null],
  ])('%s', (text, expected) => expect(parsePinPayload(text)).toEqual(expected));
});
