export const TEMP_PREFIX = 'temp-';

export function isTempId(id: string | null | undefined): boolean {
  return typeof id === 'string' && id.startsWith(TEMP_PREFIX);
}

function rand36(): string {
  return Math.random().toString(36).slice(2, 10);
}

export const tempIds = {
  node: (now = new Date()) => `temp-${now.toISOString()}-${rand36()}`,
  edge: (from: string, to: string, now = new Date()) => `temp-${now.toISOString()}-${from}-${to}`,
  section: (now = Date.now()) => `temp-sec-${now}-${rand36()}`,
  property: (now = Date.now()) => `temp-prop-${now}`,
  comment: (now = Date.now()) => `temp-${now}-${rand36()}`,
};

export function newUuid(): string {
  const c = globalThis.crypto;
  if (c && typeof c.randomUUID === 'function') return c.randomUUID();
  // Non-secure origins lack randomUUID; build a v4 id from getRandomValues.
  const b = new Uint8Array(16);
  if (c && typeof c.getRandomValues === 'function') c.getRandomValues(b);
  else for (let i = 0; i < 16; i++) b[i] = Math.floor(Math.random() * 256);
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('');
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}
