// End-to-end tests of the real desktop program under Xvfb, driven by WebKitWebDriver.
// Needs: DISPLAY, TESSAMER_BIN_DIR (tessamer, tessamer-server), SHELL_E2E_DIR (scratch dir),
// WEBDRIVER_URL (a running WebKitWebDriver), TESSAMER_SERVICE_URL (a free loopback address that
// the program is expected to start its own service on).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { WebDriver, INVOKE } from "./webdriver.mjs";

const binDir = process.env.TESSAMER_BIN_DIR;
const scratch = process.env.SHELL_E2E_DIR;
const service = process.env.TESSAMER_SERVICE_URL;
const wd = new WebDriver(process.env.WEBDRIVER_URL);
const APP = "tessamer://localhost/";

async function health() {
  try {
    const res = await fetch(service + "/health", { signal: AbortSignal.timeout(1000) });
    return res.status;
  } catch {
    return 0;
  }
}

before(async () => {
  assert.equal(await health(), 0, "nothing answers at the test service address before the start");
  await wd.start(join(binDir, "tessamer"), ["--automation"]);
  await wd.waitFor(async () => (await wd.url()).startsWith(APP), "the root page");
  await wd.waitFor(() => wd.exec("return document.readyState === 'complete'"), "page load");
});

after(async () => {
  await wd.stop();
});

test("the root page renders under its content-security policy", async () => {
  // The client may move a signed-out user on to /login with a full load; wait until it settles.
  let last = "";
  await wd.waitFor(async () => {
    const now = await wd.url();
    const ready = await wd.exec("return document.readyState === 'complete'");
    const settled = ready && now === last;
    last = now;
    await new Promise((r) => setTimeout(r, 500));
    return settled;
  }, "the client to settle", 20000);
  assert.ok(last.startsWith(APP), last);
  assert.ok((await wd.title()).length > 0, "the page has a title");
  const r = await wd.exec(`
    const s = document.createElement("script");
    s.textContent = "window.__notHashed = 1;";
    document.head.appendChild(s);
    return {
      ran: window.__notHashed === 1,
      fixture: window.__fixtureInline === undefined ? null : window.__fixtureInline,
      nextScripts: document.querySelectorAll("script[src^='/_next/']").length,
    };
  `);
  assert.equal(r.ran, false, "an inline script outside the hashes is blocked");
  if (r.fixture !== null) assert.equal(r.fixture, "ran", "a hashed inline script ran");
  const policy = await wd.execAsync(`
    const done = arguments[0];
    fetch(location.href).then((res) => done(res.headers.get("content-security-policy")), (e) => done(String(e)));
  `);
  assert.match(policy, /script-src 'self' 'unsafe-inline' 'sha256-/);
  await wd.saveScreenshot(join(scratch, "root-page.png"));
});

test("the bridge exists and answers the application version", async () => {
  assert.equal(await wd.exec("return typeof window.__SHELL_INTERNALS__"), "object");
  assert.equal(await wd.exec("return window.__SHELL_INTERNALS__.metadata.currentWindow.label"), "main");
  assert.deepEqual(await wd.execAsync(INVOKE, ["plugin:app|version", {}]), { ok: true, value: "0.2.5" });
  assert.deepEqual(await wd.execAsync(INVOKE, ["plugin:app|name", {}]), { ok: true, value: "Tessamer" });
});

test("commands outside the permission set are refused", async () => {
  for (const cmd of ["plugin:process|exit", "plugin:window|close", "plugin:tray|new"]) {
    const r = await wd.execAsync(INVOKE, [cmd, {}]);
    assert.equal(r.ok, false, cmd);
    assert.match(r.error, /not allowed/, cmd);
    assert.ok(r.error.includes(cmd), r.error);
  }
  // Still running, same page.
  assert.deepEqual(await wd.execAsync(INVOKE, ["plugin:app|version", {}]), { ok: true, value: "0.2.5" });
});

test("the program reaches the local service it started", async () => {
  assert.equal(await health(), 200, "the service answers at the configured address");
  const status = await wd.execAsync(
    `const done = arguments[1];
     fetch(arguments[0] + "/health").then((r) => done(r.status), (e) => done(String(e)));`,
    [service],
  );
  assert.equal(status, 200);
});

test("a page from another origin has no usable bridge", async () => {
  await wd.navigate(service + "/health");
  await wd.waitFor(async () => (await wd.url()).startsWith(service), "the foreign page");
  assert.equal(await wd.exec("return typeof window.__SHELL_INTERNALS__"), "undefined");
  const direct = await wd.execAsync(`
    const done = arguments[0];
    const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tessamer;
    if (!h) { done("no handler"); return; }
    h.postMessage(JSON.stringify({ cmd: "plugin:app|version", args: {} })).then(
      (v) => done("answered " + v), (e) => done("refused: " + (e && e.message || e)));
  `);
  assert.ok(direct === "no handler" || direct.startsWith("refused"), direct);
  await wd.navigate(APP);
  await wd.waitFor(async () => (await wd.url()).startsWith(APP), "back on a shell page");
  await wd.waitFor(() => wd.exec("return document.readyState === 'complete'"), "page load");
});

test("a node window opens with its settings", async () => {
  const main = await wd.handle();
  const label = "node-_w_ws1_node1-" + Date.now();
  const r = await wd.execAsync(INVOKE, [
    "plugin:webview|create_webview_window",
    {
      options: {
        label, url: "/w/ws1/node1", title: "제목 없음 · Tessamer", dragDropEnabled: false,
        width: 1180, height: 820, minWidth: 900, minHeight: 600, center: true, resizable: true,
        focus: true, titleBarStyle: "overlay", hiddenTitle: true, parent: null,
      },
    },
  ]);
  assert.deepEqual(r, { ok: true, value: null });
  const again = await wd.execAsync(INVOKE, ["plugin:webview|create_webview_window", { options: { label } }]);
  assert.equal(again.ok, false, "a label in use is refused");

  const handles = await wd.waitFor(async () => {
    const h = await wd.handles();
    return h.length === 2 ? h : null;
  }, "the second window");
  await wd.switchTo(handles.find((h) => h !== main));
  // The client may send a signed-out user on to /login; the window opened on the node path.
  await wd.waitFor(async () => (await wd.url()).startsWith(APP), "the node window page");
  await wd.waitFor(() => wd.exec("return document.readyState === 'complete'"), "node page load");
  assert.equal(await wd.exec("return window.__SHELL_INTERNALS__.metadata.currentWindow.label"), label);
  assert.deepEqual(await wd.execAsync(INVOKE, ["plugin:window|title", {}]), { ok: true, value: "제목 없음 · Tessamer" });
  // Without a compositor (Xvfb) GTK draws a solid frame of a few pixels inside the window.
  const size = await wd.execAsync(INVOKE, ["plugin:window|inner_size", {}]);
  assert.equal(size.ok, true);
  assert.ok(size.value.width > 1180 - 16 && size.value.width <= 1180, JSON.stringify(size));
  assert.ok(size.value.height > 820 - 16 && size.value.height <= 820, JSON.stringify(size));
  // Node windows have the main window's rights.
  assert.deepEqual(await wd.execAsync(INVOKE, ["plugin:app|version", {}]), { ok: true, value: "0.2.5" });
  await wd.saveScreenshot(join(scratch, "node-window.png"));
  await wd.switchTo(main);
});

test("the service stops with the program", async () => {
  await wd.stop();
  await wd.waitFor(async () => (await health()) === 0, "the service to stop", 10000);
});
