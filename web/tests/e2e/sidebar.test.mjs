// The sidebar and the search dialog against the real service, as a user clicks through them.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { launchBrowser, openPage, serverBinary, serviceApi, signInThroughPage, startClient, startService, OUT_DIR } from './harness.mjs';

const bin = serverBinary();
const shots = process.env.E2E_LOGDIR ?? null;
const skip = !bin ? 'tessamer-server is not built' : !fs.existsSync(path.join(OUT_DIR, 'index.html')) ? 'web/out is missing' : false;

describe('sidebar and search against the local service', { skip }, () => {
  let service, client, browser, api, token, page;
  const email = `sidebar-${Date.now()}@example.com`;
  const password = 'correct-horse-2';

  before(async () => {
    service = await startService(bin);
    client = await startClient(service.base);
    browser = await launchBrowser();
    api = serviceApi(service.base);
    assert.equal((await api.signUp(email, password)).status, 200);
    token = (await api.signIn(email, password)).body.access_token;
    await api.api(token, 'POST', '/api/workspaces', { name: '첫째' });
    page = await openPage(browser);
    await signInThroughPage(page, client.origin, email, password);
  });
  after(async () => {
    await browser?.close();
    await client?.stop();
    await service?.stop();
  });

  const header = () => page.locator('.sb-ws');
  const workspaceNames = async () => (await api.api(token, 'GET', '/api/workspaces')).workspaces.map((w) => w.name);

  it('creates, renames, switches and deletes workspaces', async () => {
    await header().getByText('첫째').waitFor();
    // With one workspace its delete entry is disabled.
    await header().click({ button: 'right' });
    const lonelyDelete = page.getByRole('menuitem', { name: '삭제' });
    assert.equal(await lonelyDelete.isDisabled(), true);
    await page.keyboard.press('Escape');

    await header().click();
    await page.getByRole('menuitem', { name: '새 워크스페이스' }).click();
    await page.getByPlaceholder('워크스페이스 이름').fill('  둘째  ');
    await page.getByRole('button', { name: '만들기' }).click();
    await header().getByText('둘째').waitFor();
    const second = (await api.api(token, 'GET', '/api/workspaces')).workspaces.find((w) => w.name === '둘째');
    await page.waitForURL((u) => u.pathname.startsWith(`/w/${second.id}`));

    // Rename from the context menu: the header becomes an input.
    await header().click({ button: 'right' });
    await page.getByRole('menuitem', { name: '이름 변경' }).click();
    const input = page.locator('.sb-ws input, input[aria-label="워크스페이스 이름"]').first();
    await input.fill('두 번째');
    await input.press('Enter');
    await header().getByText('두 번째').waitFor();
    assert.deepEqual(await workspaceNames(), ['첫째', '두 번째']);

    // Switch back through the menu.
    await header().click();
    await page.getByRole('menuitem', { name: '첫째' }).click();
    await header().getByText('첫째').waitFor();

    // Delete the second one from its row's sub-menu, after confirming.
    await header().click();
    const row = page.getByRole('menuitem', { name: '두 번째' });
    await row.hover();
    await row.locator('..').getByRole('button', { name: '워크스페이스 옵션' }).click();
    await page.getByRole('menuitem', { name: '삭제' }).click();
    await page.getByRole('button', { name: '삭제' }).click();
    for (let i = 0; i < 50 && (await workspaceNames()).length !== 1; i++) await page.waitForTimeout(100);
    assert.deepEqual(await workspaceNames(), ['첫째']);
  });

  it('creates a pin folder that shows in the pins section', async () => {
    const pins = page.getByRole('region', { name: '핀' }).or(page.locator('[aria-label="핀"]')).first();
    await pins.hover();
    await page.getByRole('button', { name: '핀 폴더 추가' }).click();
    await page.getByText('새 폴더').or(page.locator('input[aria-label="핀 폴더 이름"]')).first().waitFor();
    await page.keyboard.press('Escape');
    const ws = (await api.api(token, 'GET', '/api/workspaces')).workspaces[0].id;
    const shelf = await api.api(token, 'GET', `/api/shelf?workspaceId=${ws}`);
    assert.deepEqual(shelf.favoriteFolders.map((f) => f.name), ['새 폴더']);
    if (shots) await page.screenshot({ path: path.join(shots, 'sidebar-pins.png') });
  });

  it('finds a Korean word in a node body and opens the hit', async () => {
    const ws = (await api.api(token, 'GET', '/api/workspaces')).workspaces[0].id;
    const { node } = await api.api(token, 'POST', '/api/nodes', {
      workspaceId: ws,
      viewId: null,
      title: '주간 보고',
      body: '이번 주에는 배포 일정과 회고를 정리했습니다.',
    });
    await page.getByRole('button', { name: '검색' }).or(page.getByText('검색', { exact: true })).first().click();
    const box = page.getByPlaceholder('노드·뷰 검색').last();
    await box.fill('회고');
    const hit = page.getByRole('option').filter({ hasText: '주간 보고' });
    await hit.waitFor({ timeout: 10000 });
    if (shots) await page.screenshot({ path: path.join(shots, 'search.png') });
    await box.press('Enter');
    await page.waitForURL((u) => u.pathname.endsWith(`/${node.id}`));
  });

  it('drags a recent node into a pin folder, reorders pins, and deleting the folder returns its pins', async () => {
    const ws = (await api.api(token, 'GET', '/api/workspaces')).workspaces[0].id;
    const make = async (title) => (await api.api(token, 'POST', '/api/nodes', { workspaceId: ws, viewId: null, title })).node.id;
    const [a, b, r] = [await make('핀 가'), await make('핀 나'), await make('최근 다')];
    for (const id of [a, b]) await api.api(token, 'PATCH', '/api/nodes', { workspaceId: ws, nodeId: id, isFavorite: true });
    await api.api(token, 'POST', '/api/nodes/visit', { nodeId: r });
    const shelfOf = () => api.api(token, 'GET', `/api/shelf?workspaceId=${ws}`);
    const until = async (test) => {
      for (let i = 0; i < 50; i++) {
        if (await test(await shelfOf())) return;
        await page.waitForTimeout(100);
      }
      assert.fail(`shelf never reached the expected state: ${JSON.stringify(await shelfOf())}`);
    };

    // A fresh shelf: the home entry refreshes it.
    await page.getByRole('button', { name: '홈', exact: true }).click();
    const pins = page.locator('[aria-label="핀"]');
    const pinRow = (id) => pins.locator(`[data-node-id="${id}"]`).locator('..');
    await pinRow(b).waitFor();
    const recentRow = page.locator('[aria-label="최근"]').locator(`[data-node-id="${r}"]`).locator('..');
    await recentRow.waitFor();

    // A new folder opens in rename mode.
    await pins.locator('.sb-caption-row').hover();
    await page.getByRole('button', { name: '핀 폴더 추가' }).click();
    const rename = page.locator('input[aria-label="핀 폴더 이름"]');
    await rename.fill('자료');
    await rename.press('Enter');
    const folderRow = pins.locator('.sb-folder').filter({ hasText: '자료' });
    await folderRow.waitFor();

    // Into the folder: the middle of its header.
    await recentRow.dragTo(folderRow);
    await until((s) => s.favoriteFolders.some((f) => f.name === '자료' && f.nodes.some((n) => n.id === r)));
    await pins.getByRole('group', { name: '자료' }).locator(`[data-node-id="${r}"]`).waitFor();

    // Reorder: "핀 나" onto the upper edge of "핀 가" goes before it.
    const topOrder = () => pins.evaluate((el) => [...el.querySelectorAll('[data-node-id]')].filter((n) => !n.closest('[role=group]')).map((n) => n.dataset.nodeId));
    assert.deepEqual((await topOrder()).filter((id) => id === a || id === b), [a, b]);
    const box = await pinRow(a).boundingBox();
    await pinRow(b).dragTo(pinRow(a), { targetPosition: { x: box.width / 2, y: 2 } });
    await until((s) => {
      const order = s.favorites.filter((n) => n.id === a || n.id === b).sort((x, y) => (x.favoriteSortOrder ?? 1e15) - (y.favoriteSortOrder ?? 1e15));
      return order.map((n) => n.id).join() === [b, a].join();
    });
    assert.deepEqual((await topOrder()).filter((id) => id === a || id === b), [b, a]);

    // Deleting the folder sends its pin back to the top level.
    const folder = (await shelfOf()).favoriteFolders.find((f) => f.name === '자료');
    await folderRow.hover();
    await folderRow.getByRole('button', { name: '폴더 더 보기' }).click();
    await page.getByRole('menuitem', { name: '삭제' }).click();
    await page.getByRole('alertdialog').getByRole('button', { name: '삭제' }).click();
    await until((s) => !s.favoriteFolders.some((f) => f.id === folder.id) && s.favorites.some((n) => n.id === r));
    await folderRow.waitFor({ state: 'detached' });
    await pinRow(r).waitFor();
    if (shots) await page.screenshot({ path: path.join(shots, 'sidebar-pins-after-delete.png') });
  });
});
