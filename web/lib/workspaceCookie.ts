export const WORKSPACE_COOKIE = 'tessamer_db';

export function writeWorkspaceCookie(id: string): void {
  document.cookie = `${WORKSPACE_COOKIE}=${encodeURIComponent(id)}; path=/; max-age=31536000; samesite=lax`;
}

export function readWorkspaceCookie(cookieText: string = typeof document === 'undefined' ? '' : document.cookie): string | null {
  for (const part of cookieText.split(';')) {
    const eq = part.indexOf('=');
    if (eq < 0) continue;
    if (part.slice(0, eq).trim() !== WORKSPACE_COOKIE) continue;
    try {
      return decodeURIComponent(part.slice(eq + 1).trim());
    } catch {
      return null;
    }
  }
  return null;
}

/** The workspace named by the cookie when it is in the list, else the first one. */
export function pickWorkspace(list: { id: string }[], cookieId: string | null): string | null {
  if (list.length === 0) return null;
  if (cookieId && list.some((w) => w.id === cookieId)) return cookieId;
  return list[0].id;
}
