// Node properties and view filters against the real service, as a user sets them.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { launchBrowser, openPage, serverBinary, serviceApi, signInThroughPage, startClient, startService, OUT_DIR } from './harness.mjs';

const bin = serverBinary();
const shots = process.env.E2E_LOGDIR ?? null;
const skip = !bin ? 'tessamer-server is not built' : !fs.existsSync(path.join(OUT_DIR, 'index.html')) ? 'web/out is missing' : false;

describe('properties and filters against the local service', { skip }, () => {
  let service, client, browser, api, token, page, ws, homeView;
  const nodes = {};
  const email = `props-${Date.now()}@example.com`;
  const password = 'correct-horse-3';

  before(async () => {
    service = await startService(bin);
    client = await startClient(service.base);
    browser = await launchBrowser();
    api = serviceApi(service.base);
    assert.equal((await api.signUp(email, password)).status, 200);
    token = (await api.signIn(email, password)).body.access_token;
    ws = (await api.api(token, 'POST', '/api/workspaces', { name: '속성' })).workspace.id;
    homeView = (await api.api(token, 'GET', `/api/views?workspaceId=${ws}`)).views.find((v) => v.isDefault).id;
    for (const title of ['사과 회의', '배 회의', '사과 보고']) {
      nodes[title] = (await api.api(token, 'POST', '/api/nodes', { workspaceId: ws, viewId: homeView, title, position: { x: 0, y: 0 } })).node.id;
    }
    page = await openPage(browser);
    await signInThroughPage(page, client.origin, email, password);
  });
  after(async () => {
    await browser?.close();
    await client?.stop();
    await service?.stop();
  });

  const eventually = async (read, test, what) => {
    let last;
    for (let i = 0; i < 50; i++) {
      last = await read();
      if (test(last)) return last;
      await page.waitForTimeout(100);
    }
    assert.fail(`${what}: ${JSON.stringify(last)}`);
  };
  const statusOf = async (nodeId) => {
    const { node } = await api.api(token, 'GET', `/api/nodes?nodeId=${nodeId}`);
    return node.properties.find((p) => p.name === '상태')?.value ?? null;
  };
  const contextTitles = async () => (await api.api(token, 'GET', `/api/context?workspaceId=${ws}&viewId=${homeView}`)).nodes.map((n) => n.title).sort();

  it('adds a status property to a node and sets its value', async () => {
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'ko');
    await page.goto(`${client.origin}/w/${ws}/${nodes['사과 회의']}`);
    await page.getByRole('heading', { name: '사과 회의' }).waitFor();
    await page.getByRole('button', { name: '새 속성 추가' }).click();
    await page.locator('.prop-panel-editor').getByRole('button', { name: '상태' }).click();
    // A new status property starts at the first stage.
    await eventually(() => statusOf(nodes['사과 회의']), (v) => v === '대기', 'status after adding');

    await page.locator('.prop-panel-line').filter({ hasText: '상태' }).click();
    await page.locator('.prop-panel-editor').getByText('진행', { exact: true }).click();
    await eventually(() => statusOf(nodes['사과 회의']), (v) => v === '진행', 'status after choosing');
    await page.keyboard.press('Escape');
    await page.locator('.prop-panel-line').filter({ hasText: '진행' }).waitFor();
    if (shots) await page.screenshot({ path: path.join(shots, 'node-properties.png') });
  });

  it('narrows a view by a filter rule, and a node made there keeps passing it', async () => {
    await page.goto(`${client.origin}/w/${ws}/${homeView}`);
    const list = page.getByRole('list', { name: '뷰의 노드' });
    const shown = async () => (await list.getByRole('listitem').allTextContents()).map((t) => t.trim()).sort();
    await list.getByText('배 회의').waitFor();
    assert.deepEqual(await shown(), ['배 회의', '사과 보고', '사과 회의']);

    await page.getByRole('button', { name: '옵션', exact: true }).click();
    await page.getByRole('menuitem', { name: /^필터/ }).click();
    await page.getByRole('button', { name: '조건 추가' }).click();
    await page.getByLabel('속성', { exact: true }).selectOption('상태');
    await page.getByLabel('값', { exact: true }).selectOption('진행');

    // The service evaluates the rule: the view's context holds only the matching node.
    await eventually(contextTitles, (t) => t.join() === '사과 회의', 'filtered context');
    await eventually(shown, (t) => t.join() === '사과 회의', 'filtered list');
    const { views } = await api.api(token, 'GET', `/api/views?workspaceId=${ws}`);
    assert.deepEqual(views.find((v) => v.id === homeView).filter, [{ property: '상태', op: 'eq', value: '진행' }]);
    if (shots) await page.screenshot({ path: path.join(shots, 'view-filter.png') });

    await page.keyboard.press('Escape');
    await page.keyboard.press('Escape');
    await page.locator('.view-stage').getByRole('button', { name: '새 노드' }).click();
    await eventually(contextTitles, (t) => t.join() === '사과 회의,새 노드', 'context after creating');
    await eventually(shown, (t) => t.join() === '사과 회의,새 노드', 'list after creating');
  });
});
