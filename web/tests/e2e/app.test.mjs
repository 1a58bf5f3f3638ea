import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { launchBrowser, openPage, serverBinary, serviceApi, startClient, startService, OUT_DIR } from './harness.mjs';

const bin = serverBinary();
const shots = process.env.E2E_LOGDIR ?? null;
const skip = !bin ? 'tessamer-server is not built' : !fs.existsSync(path.join(OUT_DIR, 'index.html')) ? 'web/out is missing' : false;

describe('client against the local service', { skip }, () => {
  let service, client, browser, api;
  const email = `e2e-${Date.now()}@example.com`;
  const password = 'correct-horse-1';

  before(async () => {
    service = await startService(bin);
    client = await startClient(service.base);
    browser = await launchBrowser();
    api = serviceApi(service.base);
  });
  after(async () => {
    await browser?.close();
    await client?.stop();
    await service?.stop();
  });

  const freshPage = () => openPage(browser);

  async function signInOn(page) {
    await page.getByPlaceholder('이메일을 입력하세요').fill(email);
    await page.getByPlaceholder('비밀번호').fill(password);
    await page.getByRole('button', { name: '이메일로 계속하기' }).click();
  }

  async function accessToken() {
    const r = await api.signIn(email, password);
    assert.equal(r.status, 200, JSON.stringify(r.body));
    return r.body.access_token;
  }

  it('signs up and lands in the empty state', async () => {
    const page = await freshPage();
    await page.goto(`${client.origin}/login`);
    if (shots) await page.screenshot({ path: path.join(shots, 'sign-in.png') });
    await page.getByRole('button', { name: '가입하기' }).click();
    await page.getByPlaceholder('이메일을 입력하세요').fill(email);
    await page.getByPlaceholder('비밀번호 (8자 이상)').fill(password);
    await page.getByRole('button', { name: '가입하기' }).first().click();
    await page.getByRole('heading', { name: '워크스페이스를 만들어 시작하세요' }).waitFor();
    assert.equal(new URL(page.url()).pathname, '/');
    await page.getByText('설정').waitFor();
    await page.getByText('v0.2.5').waitFor();
    if (shots) await page.screenshot({ path: path.join(shots, 'frame-empty.png') });
    await page.context().close();
  });

  it('shows the service message for a wrong password', async () => {
    const expected = (await api.signIn(email, 'wrong-password-9')).body;
    const message = expected?.msg ?? expected?.message ?? expected?.error_description ?? expected?.error;
    assert.ok(message, 'service gives a message');
    const page = await freshPage();
    await page.goto(`${client.origin}/login`);
    await page.getByPlaceholder('이메일을 입력하세요').fill(email);
    await page.getByPlaceholder('비밀번호').fill('wrong-password-9');
    await page.getByRole('button', { name: '이메일로 계속하기' }).click();
    // Next's route announcer is an empty alert too; take the one with text
    const alert = page.getByRole('alert').filter({ hasText: /\S/ });
    await alert.waitFor();
    assert.equal((await alert.textContent()).trim(), message);
    assert.equal(await page.getByPlaceholder('비밀번호').inputValue(), 'wrong-password-9');
    await page.context().close();
  });

  it('sends a signed-out guarded path to sign-in and back', async () => {
    const page = await freshPage();
    await page.goto(`${client.origin}/w/somewhere`);
    await page.waitForURL((u) => u.pathname.replace(/\/$/, '') === '/login');
    assert.equal(new URL(page.url()).searchParams.get('next'), '/w/somewhere');
    await signInOn(page);
    await page.waitForURL((u) => u.pathname === '/w/somewhere');
    await page.context().close();
  });

  it('redirects to a workspace created through the API and follows changes from another client', async () => {
    const token = await accessToken();
    const created = await api.api(token, 'POST', '/api/workspaces', { name: '첫 워크스페이스' });
    const id = created.workspace.id;
    const page = await freshPage();
    await page.goto(`${client.origin}/login`);
    await signInOn(page);
    await page.waitForURL((u) => u.pathname === `/w/${id}`);
    const header = page.locator('.sb-ws');
    await header.getByText('첫 워크스페이스').waitFor();
    if (shots) await page.screenshot({ path: path.join(shots, 'frame-workspace.png') });

    // another signed-in client renames it; the sync channel brings the new name without a reload
    await page.waitForTimeout(800);
    await api.api(token, 'PATCH', '/api/workspaces', { workspaceId: id, name: '바뀐 이름' });
    await header.getByText('바뀐 이름').waitFor({ timeout: 10000 });

    // switching workspace and going back stay inside the page
    const second = await api.api(token, 'POST', '/api/workspaces', { name: '둘째' });
    await page.evaluate(() => (window.__samePage = true));
    await header.click();
    await page.getByRole('menuitem', { name: '둘째' }).click();
    await page.waitForURL((u) => u.pathname === `/w/${second.workspace.id}`);
    await header.getByText('둘째').waitFor();
    await page.goBack();
    await page.waitForURL((u) => u.pathname === `/w/${id}`);
    await header.getByText('바뀐 이름').waitFor();
    assert.equal(await page.evaluate(() => window.__samePage), true);
    const cookie = (await page.context().cookies()).find((c) => c.name === 'tessamer_db');
    assert.equal(cookie?.value, id);
    await page.context().close();
  });

  it('reads a node through the data layer and follows its rename from another client', async () => {
    const token = await accessToken();
    const { workspaces } = await api.api(token, 'GET', '/api/workspaces');
    const ws = workspaces[0].id;
    const { node } = await api.api(token, 'POST', '/api/nodes', { workspaceId: ws, viewId: null, title: '회의록' });
    const page = await freshPage();
    await page.goto(`${client.origin}/login?next=${encodeURIComponent(`/w/${ws}/${node.id}`)}`);
    await signInOn(page);
    await page.waitForURL((u) => u.pathname === `/w/${ws}/${node.id}`);
    await page.getByRole('heading', { name: '회의록' }).waitFor();
    await page.waitForTimeout(800);
    await api.api(token, 'PATCH', '/api/nodes', { workspaceId: ws, nodeId: node.id, title: '주간 회의록' });
    await page.getByRole('heading', { name: '주간 회의록' }).waitFor({ timeout: 10000 });
    await page.context().close();
  });

  it('keeps theme, sidebar width and collapse across a reload', async () => {
    const page = await freshPage();
    await page.goto(`${client.origin}/login`);
    await signInOn(page);
    await page.waitForURL((u) => u.pathname.startsWith('/w/'));
    const column = page.getByTestId('sidebar-column');
    await column.waitFor();
    const width = async () => Math.round((await column.boundingBox()).width);
    assert.equal(await width(), 328);

    const grab = page.getByRole('separator', { name: 'Resize sidebar' });
    const box = await grab.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + 200);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width / 2 + 400, box.y + 200, { steps: 5 });
    await page.mouse.up();
    await page.waitForTimeout(250);
    assert.equal(await width(), 520);

    await page.getByText('설정').click();
    await page.getByRole('button', { name: '다크' }).click();
    await page.getByRole('button', { name: '닫기' }).click();
    await page.keyboard.press('Control+s');
    await page.waitForTimeout(250);
    assert.equal(await width(), 0);

    await page.reload();
    await page.getByTestId('sidebar-column').waitFor({ state: 'attached' });
    await page.waitForTimeout(300);
    assert.equal(await width(), 0);
    assert.ok(await page.evaluate(() => document.documentElement.classList.contains('dark')));
    await page.keyboard.press('Control+s');
    await page.waitForTimeout(300);
    assert.equal(await width(), 520);
    if (shots) await page.screenshot({ path: path.join(shots, 'frame-dark.png') });
    await page.context().close();
  });

  it('shows the update banner only with the script bridge', async () => {
    const plain = await freshPage();
    await plain.goto(`${client.origin}/login`);
    await signInOn(plain);
    await plain.getByText('설정').waitFor();
    await plain.waitForTimeout(300);
    assert.equal(await plain.getByText('업데이트 있음', { exact: false }).count(), 0);
    await plain.context().close();

    const page = await freshPage();
    // A stand-in for the shell's bridge: answers the check, keeps the install pending for the test.
    await page.addInitScript(() => {
      const callbacks = new Map();
      let next = 1;
      const calls = [];
      window.__bridgeTest = { calls, callbacks, finish: null };
      window.__SHELL_INTERNALS__ = {
        transformCallback: (fn) => (callbacks.set(next, fn), next++),
        unregisterCallback: (id) => callbacks.delete(id),
        invoke: (cmd, args) => {
          calls.push({ cmd, args: JSON.parse(JSON.stringify(args ?? {})) });
          if (cmd === 'plugin:updater|check') return Promise.resolve({ rid: 3, currentVersion: '0.2.5', version: '0.2.6', body: '고친 점\n새 기능' });
          return new Promise((resolve) => (window.__bridgeTest.finish = resolve));
        },
      };
    });
    await page.goto(`${client.origin}/login`);
    await signInOn(page);
    const banner = page.getByRole('status').filter({ hasText: '업데이트 있음 · v0.2.6' });
    await banner.waitFor();
    const box = await banner.boundingBox();
    assert.deepEqual([Math.round(box.x + box.width), Math.round(box.y + box.height), Math.round(box.width)], [1280 - 16, 800 - 16, 320]);
    const look = await banner.evaluate((el) => {
      const cs = getComputedStyle(el);
      const primary = getComputedStyle(el.querySelector('button'));
      return [cs.position, cs.zIndex, cs.fontSize, cs.boxShadow, cs.backgroundColor, primary.backgroundColor, primary.color];
    });
    assert.deepEqual(look, ['fixed', '9999', '13px', 'rgba(23, 37, 43, 0.18) 0px 8px 30px 0px', 'rgb(255, 255, 255)', 'rgb(23, 37, 43)', 'rgb(166, 204, 216)']);

    await page.getByRole('button', { name: '지금 업데이트' }).click();
    await page.getByRole('status').filter({ hasText: '다운로드 중…' }).waitFor();
    const fillWidth = () => page.getByRole('status').locator('[data-testid="update-progress"]').evaluate((el) => Math.round((el.getBoundingClientRect().width / el.parentElement.getBoundingClientRect().width) * 100));
    await page.waitForTimeout(200);
    assert.equal(await fillWidth(), 40);
    await page.evaluate(() => {
      const t = window.__bridgeTest;
      const call = t.calls.find((c) => c.cmd === 'plugin:updater|download_and_install');
      const cb = t.callbacks.get(Number(String(call.args.onEvent).split(':')[1]));
      cb({ index: 1, message: { event: 'Progress', data: { chunkLength: 30 } } });
      cb({ index: 0, message: { event: 'Started', data: { contentLength: 40 } } });
      cb({ index: 2, message: { event: 'Progress', data: { chunkLength: 30 } } });
    });
    await page.getByRole('status').filter({ hasText: '다운로드 중… 100%' }).waitFor();
    await page.waitForTimeout(200);
    assert.equal(await fillWidth(), 100);
    await page.evaluate(() => window.__bridgeTest.finish(null));
    await page.getByRole('button', { name: '재시작하여 적용' }).click();
    const cmds = await page.evaluate(() => window.__bridgeTest.calls.map((c) => c.cmd));
    assert.deepEqual(cmds, ['plugin:updater|check', 'plugin:updater|download_and_install', 'plugin:process|restart']);
    if (shots) await page.screenshot({ path: path.join(shots, 'update-ready.png') });
    await page.context().close();
  });
});
