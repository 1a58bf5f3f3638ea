import { SERVICE_BASE_URL } from './config';
import { getSupabaseBrowser } from './supabase';

export class ApiError extends Error {
  readonly status: number;
  readonly body: unknown;
  constructor(message: string, status: number, body: unknown) {
    super(message);
    this.name = 'ApiError';
    this.status = status;
    this.body = body;
  }
}

/** Paths beginning with "/" go to the service; absolute URLs go out unchanged. */
export function apiUrl(path: string): string {
  return path.startsWith('/') ? SERVICE_BASE_URL + path : path;
}

/** The bearer header of the signed-in user, or nothing. Never throws. */
export async function authHeader(): Promise<Record<string, string>> {
  try {
    const { data } = await getSupabaseBrowser().auth.getSession();
    const token = data.session?.access_token;
    return token ? { authorization: `Bearer ${token}` } : {};
  } catch {
    return {};
  }
}

export function jsonBody(value: unknown): { body: string } {
  return { body: JSON.stringify(value) };
}

export function failureMessage(status: number, body: unknown): string {
  if (body && typeof body === 'object' && !Array.isArray(body)) {
    const e = (body as { error?: unknown }).error;
    if (typeof e === 'string' && e !== '') return e;
  }
  return `요청에 실패했습니다 (${status})`;
}

// eslint-disable-next-line @typescript-eslint/no-explicit-any
export async function fetchJson<T = any>(path: string, init: RequestInit = {}): Promise<T> {
  const headers = new Headers();
  if (init.body !== undefined && init.body !== null) headers.set('content-type', 'application/json');
  for (const [k, v] of Object.entries(await authHeader())) headers.set(k, v);
  if (init.headers) new Headers(init.headers).forEach((v, k) => headers.set(k, v));

  const res = await fetch(apiUrl(path), { ...init, headers });
  let body: unknown = null;
  try {
    const text = await res.text();
    body = text === '' ? null : JSON.parse(text);
  } catch {
    body = null;
  }
  if (!res.ok) throw new ApiError(failureMessage(res.status, body), res.status, body);
  return body as T;
}

/** The message to show for a thrown value, or the feature's own fallback. */
export function errorMessage(err: unknown, fallback: string): string {
  if (err instanceof Error && err.message) return err.message;
  if (err && typeof err === 'object' && typeof (err as { message?: unknown }).message === 'string') {
    const m = (err as { message: string }).message;
    if (m) return m;
  }
  return fallback;
}
