// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { apiUrl, fetchJson, jsonBody, authHeader } from './api';
import { SERVICE_BASE_URL } from './config';

type Call = { url: string; init: RequestInit & { headers: Headers } };
let calls: Call[] = [];

function replyWith(status: number, body: string) {
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string, init: RequestInit & { headers: Headers }) => {
      calls.push({ url, init });
      return new Response(body === '' ? null : body, { status });
    }),
  );
}

const SESSION_KEY = `sb-${new URL(SERVICE_BASE_URL).hostname.split('.')[0]}-auth-token`;

function storeSession(token: string) {
  const now = Math.floor(Date.now() / 1000);
  localStorage.setItem(
    SESSION_KEY,
    JSON.stringify({
      access_token: token,
      token_type: 'bearer',
      expires_in: 3600,
      expires_at: now + 3600,
      refresh_token: 'r',
      user: { id: 'u1', aud: 'authenticated', role: 'authenticated', email: 'a@b.c', app_metadata: {}, user_metadata: {}, created_at: '' },
    }),
  );
}

beforeEach(() => {
  calls = [];
  localStorage.clear();
});
afterEach(() => vi.unstubAllGlobals());

describe('apiUrl', () => {
  it('prefixes service paths and leaves other values alone', () => {
    expect(apiUrl('/api/x')).toBe(`${SERVICE_BASE_URL}/api/x`);
    expect(apiUrl('https://elsewhere.example/a')).toBe('https://elsewhere.example/a');
    expect(apiUrl('api/x')).toBe('api/x');
  });
});

describe('fetchJson replies', () => {
  const cases: { name: string; status: number; body: string; result?: unknown; error?: string }[] = [
    { name: 'JSON object', status: 200, body: '{"a":1}', result: { a: 1 } },
    { name: 'empty 2xx body', status: 204, body: '', result: null },
    { name: 'non-JSON 2xx body', status: 200, body: 'hello', result: null },
    { name: 'error member', status: 400, body: '{"error":"이름이 필요합니다"}', error: '이름이 필요합니다' },
    { name: 'empty error member', status: 403, body: '{"error":""}', error: '요청에 실패했습니다 (403)' },
    { name: 'non-text error member', status: 422, body: '{"error":{"x":1}}', error: '요청에 실패했습니다 (422)' },
    { name: 'non-JSON 500', status: 500, body: '<html>oops</html>', error: '요청에 실패했습니다 (500)' },
    { name: 'array body failure', status: 404, body: '["error"]', error: '요청에 실패했습니다 (404)' },
  ];
  it.each(cases)('$name', async (c) => {
    replyWith(c.status, c.body);
    if (c.error !== undefined) {
      await expect(fetchJson('/api/x')).rejects.toMatchObject({ message: c.error, status: c.status });
    } else {
      await expect(fetchJson('/api/x')).resolves.toEqual(c.result);
    }
  });
});

describe('fetchJson headers', () => {
  it('sends no authorization without a session and no content-type without a body', async () => {
    replyWith(200, '{}');
    await fetchJson('/api/x');
    const h = calls[0].init.headers;
    expect(h.get('authorization')).toBeNull();
    expect(h.get('content-type')).toBeNull();
    expect(calls[0].init.method).toBeUndefined();
  });

  it('adds the bearer token of the stored session and JSON content type for bodies', async () => {
    storeSession('tok-123');
    replyWith(200, '{}');
    await fetchJson('/api/nodes', { method: 'PATCH', ...jsonBody({ nodeId: 'n1' }) });
    const { url, init } = calls[0];
    expect(url).toBe(`${SERVICE_BASE_URL}/api/nodes`);
    expect(init.method).toBe('PATCH');
    expect(init.body).toBe('{"nodeId":"n1"}');
    expect(init.headers.get('authorization')).toBe('Bearer tok-123');
    expect(init.headers.get('content-type')).toBe('application/json');
  });

  it('lets caller headers win over the defaults', async () => {
    storeSession('tok-123');
    replyWith(200, '{}');
    await fetchJson('/api/x', { method: 'POST', body: 'x', headers: { 'Content-Type': 'text/plain', Authorization: 'Bearer other' } });
    const h = calls[0].init.headers;
    expect(h.get('content-type')).toBe('text/plain');
    expect(h.get('authorization')).toBe('Bearer other');
  });

  it('authHeader never fails', async () => {
    localStorage.setItem(SESSION_KEY, '{not json');
    await expect(authHeader()).resolves.toEqual({});
  });
});
