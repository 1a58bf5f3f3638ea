// Pure routing rules shared by the desktop router and its tests.

export interface AppParams {
  workspaceId?: string;
  viewId?: string;
  nodeId?: string;
  token?: string;
}

export function pathPieces(pathname: string): string[] {
  return pathname.split('/').filter((p) => p !== '');
}

function decode(piece: string): string {
  try {
    return decodeURIComponent(piece);
  } catch {
    return piece;
  }
}

export function parseAppParams(pathname: string): AppParams {
  const p = pathPieces(pathname).map(decode);
  if (p[0] === 'w') {
    const out: AppParams = {};
    if (p[1] !== undefined) out.workspaceId = p[1];
    if (p[2] !== undefined) out.viewId = p[2];
    if (p[3] !== undefined) out.nodeId = p[3];
    return out;
  }
  if (p[0] === 'invite' && p[1] !== undefined) return { token: p[1] };
  return {};
}

/** Paths that the root page routes itself, without loading another page. */
export function isInPagePath(path: string): boolean {
  return path === '/' || path === '/w' || path.startsWith('/w/') || path === '/invite' || path.startsWith('/invite/');
}

export interface NavigationPlan {
  inPage: boolean;
  pathname: string;
  search: string;
  /** path + query, without fragment */
  href: string;
}

export function planNavigation(url: string, base: string): NavigationPlan {
  const u = new URL(url, base);
  const href = u.pathname + u.search;
  return { inPage: isInPagePath(u.pathname), pathname: u.pathname, search: u.search, href };
}

/** Paths shown without a session: sign-in, invitations and public pages. */
export function isPublicPath(path: string): boolean {
  return (
    path === '/login' ||
    path.startsWith('/login/') ||
    path === '/invite' ||
    path.startsWith('/invite/') ||
    path.startsWith('/@')
  );
}

export function loginRedirectFor(path: string): string {
  return `/login?next=${encodeURIComponent(path)}`;
}

/** Trailing-slash exports give "/login/"; the client's rules compare without it. */
export function normalizePathname(path: string): string {
  if (path.length > 1 && path.endsWith('/')) return path.replace(/\/+$/, '') || '/';
  return path || '/';
}
