import { QueryClient } from '@tanstack/react-query';

export const queryKeys = {
  currentUser: () => ['currentUser'] as const,
  workspaces: () => ['workspaces'] as const,
  views: (ws: string) => ['views', ws] as const,
  properties: (ws: string) => ['properties', ws] as const,
  context: (ws: string, view: string) => ['context', ws, view] as const,
  shelf: (ws: string) => ['shelf', ws] as const,
  nodeFamily: (ws: string, node: string) => ['node-family', ws, node] as const,
  publication: (node: string) => ['publication', node] as const,
  nodeTableData: (node: string) => ['node-table-data', node] as const,
  comments: (ws: string, view: string) => ['comments', ws, view] as const,
  nodeComments: (ws: string, node: string) => ['comments', ws, 'node', node] as const,
  archivedComments: (ws: string) => ['comments', ws, 'archived'] as const,
  mcpTokens: () => ['mcpTokens'] as const,
  connections: (ws: string) => ['connections', ws] as const,
  connectionSchema: (id: string) => ['connection-schema', id] as const,
  groupPermissions: (ws: string) => ['group-permissions', ws] as const,
  invitations: (ws: string) => ['invitations', ws] as const,
};

/** Prefixes used for invalidation. */
export const queryPrefixes = {
  contexts: (ws: string) => ['context', ws] as const,
  families: (ws: string) => ['node-family', ws] as const,
  comments: (ws: string) => ['comments', ws] as const,
};

export const STALE_TIME_MS = 30_000;
export const GC_TIME_MS = 300_000;

export function createQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: {
        staleTime: STALE_TIME_MS,
        gcTime: GC_TIME_MS,
        retry: 1,
        refetchOnWindowFocus: false,
      },
      mutations: { retry: 0 },
    },
  });
}
