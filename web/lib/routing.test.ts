import { describe, expect, it } from 'vitest';
import { isInPagePath, isPublicPath, loginRedirectFor, normalizePathname, parseAppParams, planNavigation } from './routing';
import { safeNextPath } from './nextPath';
import { greetingForHour, relativeTime } from './relativeTime';
import { pickWorkspace, readWorkspaceCookie } from './workspaceCookie';
import { nodeWindowLabel, nodeWindowOptions } from './openNodeWindow';
import { frameShortcut } from '@/components/AppFrame';

const ORIGIN = 'tessamer://localhost';

describe('navigation rules', () => {
  it.each([
    ['/', true],
    ['/w', true],
    ['/w/ws1/v1/n1?full=1', true],
    ['/invite', true],
    ['/invite/tok', true],
    ['/login?next=%2F', false],
    ['/connect/hermes', false],
    ['/settings/secrets?add=X', false],
    ['/wx', false],
    ['/inviter', false],
  ])('%s stays in the page: %s', (url, inPage) => {
    expect(planNavigation(url, ORIGIN).inPage).toBe(inPage);
  });

  it('keeps path and query and drops the fragment', () => {
    expect(planNavigation('/w/a/b?full=1#frag', ORIGIN)).toEqual({ inPage: true, pathname: '/w/a/b', search: '?full=1', href: '/w/a/b?full=1' });
    expect(planNavigation('http://127.0.0.1:3000/w/a', 'http://127.0.0.1:3000').href).toBe('/w/a');
    expect(planNavigation('/login?next=%2F', 'tessamer://localhost/w/a/b?full=1')).toMatchObject({ inPage: false, href: '/login?next=%2F' });
    expect(planNavigation('?full=1', 'tessamer://localhost/w/a/b')).toMatchObject({ inPage: true, href: '/w/a/b?full=1' });
  });

  it('reads route parameters from workspace and invitation paths only', () => {
    expect(parseAppParams('/w/ws1/v1/n1')).toEqual({ workspaceId: 'ws1', viewId: 'v1', nodeId: 'n1' });
    expect(parseAppParams('//w//ws1/')).toEqual({ workspaceId: 'ws1' });
    expect(parseAppParams('/w')).toEqual({});
    expect(parseAppParams('/invite/abc')).toEqual({ token: 'abc' });
    expect(parseAppParams('/login')).toEqual({});
    expect(parseAppParams('/w/a%20b')).toEqual({ workspaceId: 'a b' });
  });

  it('treats only sign-in, invitations and public pages as public', () => {
    for (const p of ['/login', '/login/x', '/invite', '/invite/t', '/@handle', '/@h/page']) expect(isPublicPath(p)).toBe(true);
    for (const p of ['/', '/w/ws', '/loginx', '/connect/hermes', '/settings/secrets']) expect(isPublicPath(p)).toBe(false);
    expect(loginRedirectFor('/w/ws 1/v')).toBe('/login?next=%2Fw%2Fws%201%2Fv');
  });

  it('normalises trailing slashes of exported pages', () => {
    expect(normalizePathname('/login/')).toBe('/login');
    expect(normalizePathname('/')).toBe('/');
    expect(normalizePathname('')).toBe('/');
  });

  it('in-page paths match the router', () => {
    expect(isInPagePath('/w/')).toBe(true);
  });
});

describe('next after sign-in', () => {
  it.each([
    [null, '/'],
    ['', '/'],
    ['/', '/'],
    ['/invite/tok123', '/invite/tok123'],
    ['/w/ws1?full=1', '/w/ws1?full=1'],
    ['//evil.example/x', '/'],
    ['https://evil.example/', '/'],
    ['/\\evil.example', '/'],
    ['javascript:alert(1)', '/'],
    ['w/ws1', '/'],
  ])('%j -> %j', (next, want) => {
    expect(safeNextPath(next)).toBe(want);
  });
});

describe('relative times', () => {
  const now = Date.parse('2026-03-10T12:00:00Z');
  it.each([
    [null, ''],
    ['', ''],
    ['not a date', ''],
    ['2026-03-10T11:59:30Z', '방금 전'],
    ['2026-03-10T12:00:30Z', '방금 전'],
    ['2026-03-10T11:59:00Z', '1분 전'],
    ['2026-03-10T11:00:01Z', '59분 전'],
    ['2026-03-10T11:00:00Z', '1시간 전'],
    ['2026-03-09T12:00:01Z', '23시간 전'],
    ['2026-03-09T12:00:00Z', '1일 전'],
    ['2026-02-08T12:00:01Z', '29일 전'],

  ])('%j -> %j', (t, want) => {
    expect(relativeTime(t, now)).toBe(want);
  });
  it('gives a Korean month and day after 30 days', () => {
    const text = relativeTime('2026-01-05T12:00:00Z', now);
    expect(text).toMatch(/1월\s*5일/);
  });
});

describe('home greeting', () => {
  it.each([
    [0, '고요한 밤이에요'],
    [4, '고요한 밤이에요'],
    [5, '좋은 아침이에요'],
    [11, '좋은 아침이에요'],
    [12, '좋은 오후예요'],
    [17, '좋은 오후예요'],
    [18, '좋은 저녁이에요'],
    [23, '좋은 저녁이에요'],
  ])('%i h: %s', (h, want) => expect(greetingForHour(h)).toBe(want));
});

describe('workspace cookie', () => {
  const list = [{ id: 'a' }, { id: 'b c' }];
  it('opens the first workspace without a cookie, the named one with it, and ignores deleted ones', () => {
    expect(pickWorkspace(list, null)).toBe('a');
    expect(pickWorkspace(list, 'b c')).toBe('b c');
    expect(pickWorkspace(list, 'gone')).toBe('a');
    expect(pickWorkspace([], 'a')).toBeNull();
  });
  it('reads the URL-encoded id back', () => {
    expect(readWorkspaceCookie('x=1; tessamer_db=b%20c; y=2')).toBe('b c');
    expect(readWorkspaceCookie('x=1')).toBeNull();
  });
});

describe('frame shortcuts', () => {
  const k = (key: string, mods: Partial<KeyboardEvent> = {}) => ({ key, metaKey: true, ctrlKey: false, shiftKey: false, altKey: false, ...mods });
  it.each([
    [k('k'), 'search'],
    [k('P'), 'search'],
    [k('s', { metaKey: false, ctrlKey: true }), 'sidebar'],
    [k('['), 'back'],
    [k(']'), 'forward'],
    [k('s', { shiftKey: true }), null],
    [k('k', { altKey: true }), null],
    [k('k', { metaKey: false }), null],
    [k('x'), null],
  ])('%j -> %s', (e, want) => expect(frameShortcut(e)).toBe(want));
});

describe('node windows', () => {
  it('labels windows from the path and time', () => {
    expect(nodeWindowLabel('/w/ws-1/n.1', 42)).toBe('node-_w_ws-1_n_1-42');
    expect(nodeWindowOptions('/w/a/b', '', 1).title).toBe('Tessamer');
    expect(nodeWindowOptions('/w/a/b', '제목 없음', 1)).toMatchObject({ title: '제목 없음 · Tessamer', width: 1180, height: 820, parent: null });
  });
});
