// Starts a throw-away service and the static export for the end-to-end tests.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { startStaticServer } from './static-server.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const WEB_DIR = path.resolve(here, '../..');
export const OUT_DIR = path.join(WEB_DIR, 'out');
export const BAKED_SERVICE_URL = 'http://127.0.0.1:4680';
export const PUBLISHABLE_KEY = 'sb_publishable_tessamer_local_0000000000000000';

export function serverBinary() {
  const candidates = [
    process.env.TESSAMER_SERVER_BIN,
    process.env.TESSAMER_BIN_DIR && path.join(process.env.TESSAMER_BIN_DIR, 'tessamer-server'),
    path.resolve(WEB_DIR, '../build/bin/tessamer-server'),
  ].filter(Boolean);
  return candidates.find((c) => fs.existsSync(c)) ?? null;
}

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.on('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

async function waitForHttp(url, ms = 15000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    try {
      await fetch(url);
      return;
    } catch {
      await new Promise((r) => setTimeout(r, 100));
    }
  }
  throw new Error(`service did not answer at ${url}`);
}

export async function startService(bin) {
  const port = await freePort();
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'tessamer-e2e-'));
  const logFile = path.join(process.env.E2E_LOGDIR ?? dataDir, 'tessamer-server.log');
  const log = fs.openSync(logFile, 'a');
  const child = spawn(bin, ['--listen', `127.0.0.1:${port}`, '--data-dir', dataDir], { stdio: ['ignore', log, log] });
  const base = `http://127.0.0.1:${port}`;
  await waitForHttp(`${base}/auth/v1/settings`);
  return {
    base,
    async stop() {
      child.kill('SIGTERM');
      await new Promise((r) => (child.exitCode !== null ? r() : child.once('exit', r)));
      fs.rmSync(dataDir, { recursive: true, force: true });
    },
  };
}

export async function startClient(serviceBase) {
  const server = await startStaticServer(OUT_DIR, 0, { from: BAKED_SERVICE_URL, to: serviceBase });
  return { origin: `http://127.0.0.1:${server.address().port}`, stop: () => new Promise((r) => server.close(r)) };
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM_PATH ?? '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run',
      // loopback only: the CDN font request fails at once instead of leaving the machine
      '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1'],
  });
}

/** A fresh browser context of the desktop window's size, with page errors in the log. */
export async function openPage(browser) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  page.on('pageerror', (e) => console.log('[page error]', e.message));
  return page;
}

/** Signs in through the login page and waits for the workspace it lands on. */
export async function signInThroughPage(page, origin, email, password) {
  await page.goto(`${origin}/login`);
  await page.getByPlaceholder('이메일을 입력하세요').fill(email);
  await page.getByPlaceholder('비밀번호').fill(password);
  await page.getByRole('button', { name: '이메일로 계속하기' }).click();
  await page.waitForURL((u) => u.pathname.startsWith('/w/'));
}

/** Direct calls to the service, as another signed-in client would make them. */
export function serviceApi(base) {
  const authHeaders = { apikey: PUBLISHABLE_KEY, authorization: `Bearer ${PUBLISHABLE_KEY}`, 'content-type': 'application/json' };
  return {
    async signUp(email, password) {
      const r = await fetch(`${base}/auth/v1/signup`, { method: 'POST', headers: authHeaders, body: JSON.stringify({ email, password, data: {} }) });
      return { status: r.status, body: await r.json().catch(() => null) };
    },
    async signIn(email, password) {
      const r = await fetch(`${base}/auth/v1/token?grant_type=password`, { method: 'POST', headers: authHeaders, body: JSON.stringify({ email, password }) });
      return { status: r.status, body: await r.json().catch(() => null) };
    },
    async api(token, method, p, body) {
      const r = await fetch(`${base}${p}`, {
        method,
        headers: { authorization: `Bearer ${token}`, ...(body ? { 'content-type': 'application/json' } : {}) },
        body: body ? JSON.stringify(body) : undefined,
      });
      const json = await r.json().catch(() => null);
      if (!r.ok) throw new Error(`${method} ${p}: ${r.status} ${JSON.stringify(json)}`);
      return json;
    },
  };
}
