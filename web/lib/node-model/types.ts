export const PROPERTY_TYPES = ['text', 'number', 'checkbox', 'date', 'select', 'multi_select', 'status', 'url'] as const;
export type PropertyType = (typeof PROPERTY_TYPES)[number];

export type PropertyValue = string | number | boolean | string[] | null;

export interface PropertyEntry {
  id: string;
  name: string;
  type: PropertyType;
  value: PropertyValue;
  options?: string[];
  isSystem?: true;
  scopeGroups?: string[];
  hiddenOnCard?: true;
}

export interface PropertyDef {
  id: string;
  name: string;
  type: PropertyType;
  options: string[];
  sort: number;
  key: string | null;
  isSystem: boolean;
  defaultValue: string | null;
  scopeGroups: string[] | null;
}

export interface Position {
  x: number;
  y: number;
}

export interface GraphNode {
  id: string;
  title: string;
  parentNodeId: string | null;
  status: string;
  confidence: number;
  properties: PropertyEntry[];
  position?: Position;
  cardWidth?: number | null;
  cardHeight?: number | null;
  source: Record<string, unknown>;
  body: string | null;
  hasBody?: boolean;
  content: Record<string, unknown> | null;
  icon: string | null;
  isFavorite: boolean;
  favoritedAt: string | null;
  lastAccessedAt: string | null;
  createdAt: string;
  updatedAt: string;
  externalId?: string | null;
  favoriteSortOrder?: number;
}

export interface NodeFamily {
  node: GraphNode | null;
  parent: GraphNode | null;
  ancestors: { id: string; title: string; [k: string]: unknown }[];
  children: GraphNode[];
}

export interface Edge {
  id: string;
  typeName: string;
  fromNodeId: string;
  toNodeId: string;
  status: string;
  confidence: number;
  properties: Record<string, unknown>;
  source: Record<string, unknown>;
  createdAt: string;
  updatedAt: string;
}

export interface Section {
  id: string;
  title: string;
  x: number;
  y: number;
  w: number;
  h: number;
  memberIds?: string[];
  node?: GraphNode;
}

export interface ViewContext {
  nodes: GraphNode[];
  edges: Edge[];
  sections: Section[];
  truncated?: boolean;
}

export const FILTER_OPS = ['exists', 'eq', 'contains', 'before', 'after', 'between'] as const;
export type FilterOp = (typeof FILTER_OPS)[number];

export interface FilterRule {
  property: string;
  op: FilterOp;
  value?: string;
  valueEnd?: string;
}

export type ViewLayout = 'board' | 'calendar' | 'table';

export interface View {
  id: string;
  workspaceId: string | null;
  name: string;
  layout: ViewLayout;
  filter: FilterRule[];
  dateProp: string | null;
  visibleProps: string[];
  calendarMode: 'month' | 'week';
  fullTitle: boolean;
  colorProp: string | null;
  sortProp: string | null;
  sortDir: 'asc' | 'desc';
  membership: 'all' | 'placed';
  graphMode: 'board' | 'network';
  snap: boolean;
  isDefault: boolean;
}

export interface Workspace {
  id: string;
  name: string;
}

export interface Shelf {
  favoriteFolders: { id: string; name: string; collapsed: boolean; sortOrder: number; nodes: GraphNode[] }[];
  favorites: GraphNode[];
  recents: GraphNode[];
  inbox: GraphNode[];
}
