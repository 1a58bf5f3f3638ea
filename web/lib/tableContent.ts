export interface TableColumn {
  id: string;
  name: string;
  width?: number;
}
export interface TableRow {
  id: string;
  cells: Record<string, string>;
}
export interface TableContent {
  columns: TableColumn[];
  rows: TableRow[];
}

export function newTableId(): string {
  const c = typeof globalThis !== 'undefined' ? globalThis.crypto : undefined;
  if (c && typeof c.randomUUID === 'function') return c.randomUUID();
  return `c_${Math.random().toString(36).slice(2)}${Date.now().toString(36)}`;
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

function cellText(v: unknown): string {
  if (typeof v === 'string') return v;
  if (v === undefined || v === null) return '';
  if (typeof v === 'object') return JSON.stringify(v);
  return String(v);
}

/** Any stored value as static table content. */
export function normalizeTableContent(raw: unknown, makeId: () => string = newTableId): TableContent {
  if (!isObject(raw)) return { columns: [], rows: [] };
  const columns: TableColumn[] = (Array.isArray(raw.columns) ? raw.columns : []).filter(isObject).map((c) => {
    const col: TableColumn = { id: typeof c.id === 'string' && c.id ? c.id : makeId(), name: typeof c.name === 'string' ? c.name : '' };
    if (typeof c.width === 'number' && Number.isFinite(c.width) && c.width > 0) col.width = Math.max(1, Math.round(c.width));
    return col;
  });
  const rows: TableRow[] = (Array.isArray(raw.rows) ? raw.rows : []).filter(isObject).map((r) => {
    const stored = isObject(r.cells) ? r.cells : {};
    const cells: Record<string, string> = {};
    for (const col of columns) cells[col.id] = cellText(stored[col.id]);
    return { id: typeof r.id === 'string' && r.id ? r.id : makeId(), cells };
  });
  return { columns, rows };
}
