// Starts real tessamer-server processes for tests and gives the real supabase-js to talk to them.
import { spawn, execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import { mkdtempSync, rmSync, readdirSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const root = path.resolve(here, '../../..');
const requireFromWeb = createRequire(path.join(root, 'web/package.json'));
export const { createClient } = requireFromWeb('@supabase/supabase-js');
export const WebSocket = requireFromWeb('ws');

export const PUBLISHABLE_KEY = 'sb_publishable_tessamer_local_0000000000000000';
const binDir = process.env.TESSAMER_BIN_DIR ?? path.join(root, 'build/bin');
export const serverBinary = path.join(binDir, 'tessamer-server');

// Backends to run every service test against: SQLite always, PostgreSQL when a cluster is given.
export const backends = ['sqlite', ...(process.env.TESSAMER_TEST_PG_URL ? ['postgres'] : [])];

export function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.on('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

let databaseCounter = 0;
// A fresh PostgreSQL database on the test cluster; dropped by the returned function.
export function createPgDatabase() {
  const admin = process.env.TESSAMER_TEST_PG_URL;
  const name = `tsm_js_${process.pid}_${Date.now()}_${databaseCounter++}`;
  execFileSync('psql', [admin, '-qc', `CREATE DATABASE ${name}`]);
  const url = new URL(admin);
  url.pathname = `/${name}`;
  return {
    url: url.toString(),
    drop: () => {
      try {
        execFileSync('psql', [admin, '-qc', `DROP DATABASE IF EXISTS ${name} WITH (FORCE)`]);
      } catch {}
    },
  };
}

// Starts one service; `databaseUrl` lets several share one PostgreSQL database.
export async function startServer({ backend = 'sqlite', databaseUrl, args = [] } = {}) {
  const dataDir = mkdtempSync(path.join(tmpdir(), 'tessamer-test-'));
  const port = await freePort();
  let db = null;
  const fullArgs = ['--listen', `127.0.0.1:${port}`, '--data-dir', dataDir, '--quiet', ...args];
  if (backend === 'postgres') {
    if (!databaseUrl) {
      db = createPgDatabase();
      databaseUrl = db.url;
    }
    fullArgs.push('--database-url', databaseUrl);
  }
  const child = spawn(serverBinary, fullArgs, { stdio: ['ignore', 'ignore', 'pipe'] });
  let log = '';
  child.stderr.on('data', (d) => (log += d));
  const base = `http://127.0.0.1:${port}`;
  const deadline = Date.now() + 15000;
  for (;;) {
    if (child.exitCode !== null) throw new Error(`server exited: ${log}`);
    try {
      const r = await fetch(`${base}/health`);
      if (r.ok) break;
    } catch {}
    if (Date.now() > deadline) throw new Error(`server did not start: ${log}`);
    await new Promise((r) => setTimeout(r, 50));
  }
  return {
    base,
    port,
    dataDir,
    databaseUrl,
    log: () => log,
    async stop({ keepDatabase = false } = {}) {
      if (child.exitCode === null) {
        child.kill('SIGTERM');
        await new Promise((r) => child.once('exit', r));
      }
      rmSync(dataDir, { recursive: true, force: true });
      if (db && !keepDatabase) db.drop();
    },
  };
}

// The official client, as the web client configures it, with in-memory storage for Node.
export function client(base) {
  const store = new Map();
  return createClient(base, PUBLISHABLE_KEY, {
    auth: {
      storage: {
        getItem: (k) => store.get(k) ?? null,
        setItem: (k, v) => void store.set(k, v),
        removeItem: (k) => void store.delete(k),
      },
      autoRefreshToken: false,
      persistSession: true,
      detectSessionInUrl: false,
    },
    realtime: { transport: WebSocket },
  });
}

let emailCounter = 0;
export const uniqueEmail = (tag = 'user') => `${tag}-${process.pid}-${Date.now()}-${emailCounter++}@example.com`;

export function outboxLinks(dataDir) {
  const dir = path.join(dataDir, 'outbox');
  return readdirSync(dir).map((f) => {
    const text = readFileSync(path.join(dir, f), 'utf8');
    return text.match(/https?:\/\/\S+\/auth\/v1\/verify\?\S+/)[0];
  });
}

export async function api(base, token, method, pathname, body) {
  const r = await fetch(base + pathname, {
    method,
    headers: {
      ...(token ? { authorization: `Bearer ${token}` } : {}),
      ...(body !== undefined ? { 'content-type': 'application/json' } : {}),
    },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await r.text();
  let json = null;
  try {
    json = JSON.parse(text);
  } catch {}
  return { status: r.status, json, text, headers: r.headers };
}

export const waitFor = async (predicate, timeoutMs = 5000, what = 'condition') => {
  const deadline = Date.now() + timeoutMs;
  while (!(await predicate())) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 25));
  }
};
