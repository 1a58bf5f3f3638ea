// Self-update end to end: `tessamer` 0.2.5 installed as a Linux bundle in a temporary folder finds
// 0.2.6 on a local HTTPS feed, shows the banner, downloads with progress, installs and restarts
// into 0.2.6, which answers its version through the bridge.
//
// The test programs (build/update-e2e/<version>/bin/tessamer) trust a throw-away minisign key made
// at configure time and ask https://<feedHost>/...; the feed host exists only behind the loopback
// proxy started here (the updater's HTTP stack honours https_proxy), with a test authority given
// through SSL_CERT_FILE. Nothing leaves 127.0.0.1.
// Needs: DISPLAY, UPDATE_E2E_DIR, SHELL_E2E_DIR, WebKitWebDriver, minisign, openssl.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import {
  copyFileSync,
  mkdirSync,
  readFileSync,
  readdirSync,
  readlinkSync,
  writeFileSync,
  existsSync,
} from "node:fs";
import { createServer as createHttpsServer } from "node:https";
import { createServer as createHttpServer } from "node:http";
import { connect, createServer as createNetServer } from "node:net";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { WebDriver, INVOKE } from "./webdriver.mjs";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "../../..");
const e2eDir = process.env.UPDATE_E2E_DIR;
const scratch = join(process.env.SHELL_E2E_DIR, "update");
const APP = "tessamer://localhost/";
const PLATFORM = `linux-${process.arch === "arm64" ? "aarch64" : "x86_64"}`;

const settings = JSON.parse(readFileSync(join(e2eDir, "settings.json"), "utf8"));
const feedHost = settings.feedHost;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const sha256 = (file) => createHash("sha256").update(readFileSync(file)).digest("hex");

function freePort() {
  return new Promise((res, rej) => {
    const s = createNetServer();
    s.once("error", rej);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => res(port));
    });
  });
}

function listen(server) {
  return new Promise((res) => server.listen(0, "127.0.0.1", () => res(server.address().port)));
}

// A throw-away authority and a certificate for the feed host, made with the openssl command.
function makeAuthority(dir) {
  const ossl = (...args) => execFileSync("openssl", args, { cwd: dir, stdio: "pipe" });
  ossl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
    "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=Tessamer update test authority",
    "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign");
  ossl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
    "-keyout", "feed.key", "-out", "feed.csr", "-subj", `/CN=${feedHost}`);
  writeFileSync(join(dir, "feed.ext"),
    `subjectAltName=DNS:${feedHost}\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n`);
  ossl("x509", "-req", "-in", "feed.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
    "-out", "feed.pem", "-days", "2", "-extfile", "feed.ext");
  return { ca: join(dir, "ca.pem"), key: readFileSync(join(dir, "feed.key")), cert: readFileSync(join(dir, "feed.pem")) };
}

const cleanups = [];
after(async () => {
  for (const fn of cleanups.reverse()) await fn().catch(() => {});
});

// Processes whose executable is `exe` (the restarted program is not our child).
function pidsOf(exe) {
  const pids = [];
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      if (readlinkSync(`/proc/${name}/exe`) === exe) pids.push(Number(name));
    } catch {}
  }
  return pids;
}

async function startDriver(target, logName) {
  const port = await freePort();
  const log = join(scratch, logName);
  const out = [];
  const proc = spawn("WebKitWebDriver", [`--port=${port}`, `--target=${target}`], { stdio: ["ignore", "pipe", "pipe"] });
  proc.stdout.on("data", (d) => out.push(d));
  proc.stderr.on("data", (d) => out.push(d));
  const stop = async () => {
    if (proc.exitCode === null) proc.kill();
    writeFileSync(log, Buffer.concat(out));
  };
  cleanups.push(stop);
  const wd = new WebDriver(`http://127.0.0.1:${port}`);
  // The driver connects to the program's inspector server; both may still be starting.
  await wd.waitFor(async () => {
    await wd.request("POST", "/session", {
      capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { targetAddress: target } } },
    }, 10000).then((v) => (wd.session = v.sessionId));
    return wd.session;
  }, `a WebDriver session on ${target}`, 60000);
  return { wd, stop };
}

async function waitForApp(wd) {
  await wd.waitFor(async () => (await wd.url()).startsWith(APP), "the root page", 30000);
  await wd.waitFor(() => wd.exec("return document.readyState === 'complete'"), "page load", 30000);
}

// A signed-out start moves on to /login, a page without the client frame. An invitation link is
// shown inside the frame without a session, so the banner mounts there and checks.
const FRAMED_PAGE = APP + "invite/update-e2e";
async function openFramedPage(wd) {
  let last = "";
  await wd.waitFor(async () => {
    const now = await wd.url();
    const settled = now === last && (await wd.exec("return document.readyState === 'complete'"));
    last = now;
    await sleep(500);
    return settled;
  }, "the first page to settle", 30000);
  await wd.navigate(FRAMED_PAGE);
  await wd.waitFor(async () => (await wd.url()) === FRAMED_PAGE, "the invitation page", 30000);
  await wd.waitFor(() => wd.exec("return document.readyState === 'complete'"), "page load", 30000);
}

// WebKit refuses the WebDriver element click on a view the program made itself ("unsupported
// operation"), so the button is found and clicked from a script.
async function clickButton(wd, text, delayMs = 0) {
  const clicked = await wd.exec(`
    const b = [...document.querySelectorAll("[role=status] button")].find((x) => x.textContent.trim() === arguments[0]);
    if (!b) return false;
    setTimeout(() => b.click(), arguments[1]);
    return true;
  `, [text, delayMs]);
  assert.ok(clicked, `the banner has a button ${text}`);
}

const BANNER = `
  const el = document.querySelector("[role=status][data-state]");
  if (!el) return null;
  const fill = el.querySelector("[data-testid=update-progress]");
  return { state: el.dataset.state, heading: el.firstElementChild.textContent,
           fill: fill ? fill.style.width : null, text: el.textContent };
`;

test("0.2.5 updates itself to 0.2.6 from a signed local feed and restarts into it", { timeout: 240000 }, async () => {
  for (const v of [settings.from, settings.to])
    assert.ok(existsSync(join(e2eDir, v, "bin/tessamer")), `update test program ${v} is built`);
  mkdirSync(scratch, { recursive: true });
  const tls = makeAuthority(scratch);

  // The installed 0.2.5 and the 0.2.6 release, assembled and packed by the release tools.
  const apps = join(scratch, "apps");
  const bundle = execFileSync(join(root, "tools/linux-bundle.sh"), [join(e2eDir, settings.from), apps, settings.from])
    .toString().trim();
  const staged = execFileSync(join(root, "tools/linux-bundle.sh"), [join(e2eDir, settings.to), join(scratch, "stage"), settings.to])
    .toString().trim();
  // The release tool refuses keys inside the repository, where a build directory may live.
  mkdirSync(join(scratch, "keys"), { recursive: true });
  copyFileSync(join(e2eDir, "test.key"), join(scratch, "keys/test.key"));
  writeFileSync(join(scratch, "notes.txt"), "End-to-end test release");
  const [archive, feedFile] = execFileSync(join(root, "tools/release.sh"), [
    "--bundle", staged, "--version", settings.to, "--key", join(scratch, "keys/test.key"),
    "--url-base", `https://${feedHost}/files`, "--platform", PLATFORM, "--notes", join(scratch, "notes.txt"),
    "--out", join(scratch, "feed"), "--pubkey", join(e2eDir, "test.pub"),
  ]).toString().trim().split("\n");
  const archiveBytes = readFileSync(archive);
  const feedJson = readFileSync(feedFile);

  // The feed; the archive goes out in slices with pauses so the banner's progress can be seen.
  const requests = [];
  const feed = createHttpsServer({ key: tls.key, cert: tls.cert }, async (req, res) => {
    requests.push({ path: req.url, ua: req.headers["user-agent"], accept: req.headers.accept });
    const [arch, os] = PLATFORM.split("-").reverse();
    if (req.url === `/desktop-releases/${os}/${arch}/latest.json`) {
      res.writeHead(200, { "content-type": "application/json" }).end(feedJson);
      return;
    }
    if (req.url === `/files/${archive.split("/").pop()}`) {
      res.writeHead(200, { "content-type": "application/gzip", "content-length": archiveBytes.length });
      const slices = 16;
      const step = Math.ceil(archiveBytes.length / slices);
      for (let at = 0; at < archiveBytes.length && !res.destroyed; at += step) {
        res.write(archiveBytes.subarray(at, at + step));
        await sleep(150);
      }
      res.end();
      return;
    }
    res.writeHead(404).end();
  });
  const feedPort = await listen(feed);
  cleanups.push(() => new Promise((r) => feed.close(r)));
  feed.on("connection", (s) => cleanups.push(async () => s.destroy()));

  // A CONNECT proxy that only knows the feed host.
  const tunnels = [];
  const proxy = createHttpServer((req, res) => res.writeHead(405).end());
  proxy.on("connect", (req, socket, head) => {
    tunnels.push(req.url);
    if (req.url !== `${feedHost}:443`) {
      socket.end("HTTP/1.1 403 Forbidden\r\n\r\n");
      return;
    }
    const upstream = connect(feedPort, "127.0.0.1", () => {
      socket.write("HTTP/1.1 200 Connection Established\r\n\r\n");
      if (head.length) upstream.write(head);
      upstream.pipe(socket);
      socket.pipe(upstream);
    });
    const close = () => { upstream.destroy(); socket.destroy(); };
    upstream.on("error", close);
    socket.on("error", close);
  });
  const proxyPort = await listen(proxy);
  cleanups.push(() => new Promise((r) => { proxy.closeAllConnections?.(); proxy.close(r); }));

  // The installed program, started by hand so the restart can be followed: WebKit listens for the
  // driver at WEBKIT_INSPECTOR_SERVER, and the restarted program inherits it with the arguments.
  const target = `127.0.0.1:${await freePort()}`;
  const exe = join(bundle, "bin/tessamer");
  const env = {
    ...process.env,
    WEBKIT_INSPECTOR_SERVER: target,
    https_proxy: `http://127.0.0.1:${proxyPort}`,
    no_proxy: "127.0.0.1,localhost",
    SSL_CERT_FILE: tls.ca,
    TESSAMER_SERVICE_URL: `http://127.0.0.1:${await freePort()}`,
    TESSAMER_DATA_DIR: join(scratch, "data"),
    XDG_CACHE_HOME: join(scratch, "cache"),
  };
  const appLog = [];
  const app = spawn(exe, ["--automation"], { env, stdio: ["ignore", "pipe", "pipe"] });
  app.stdout.on("data", (d) => appLog.push(d));
  app.stderr.on("data", (d) => appLog.push(d));
  const appExit = new Promise((r) => app.on("exit", (code, signal) => r({ code, signal })));
  cleanups.push(async () => {
    if (app.exitCode === null) app.kill();
    for (const pid of pidsOf(exe)) process.kill(pid, "SIGTERM");
    writeFileSync(join(scratch, "program.log"), Buffer.concat(appLog));
  });

  const first = await startDriver(target, "webdriver-0.2.5.log");
  const wd = first.wd;
  await waitForApp(wd);
  assert.deepEqual(await wd.execAsync(INVOKE, ["plugin:app|version", {}]), { ok: true, value: settings.from });
  await openFramedPage(wd);

  const offered = await wd.waitFor(async () => {
    const b = await wd.exec(BANNER);
    return b && b.state === "available" ? b : null;
  }, "the update banner", 60000).catch(async (e) => {
    const check = await wd.execAsync(INVOKE, ["plugin:updater|check", {}]).catch((x) => String(x));
    throw new Error(`${e.message}; a check now gives ${JSON.stringify(check)}; ` +
      `feed requests ${JSON.stringify(requests)}; tunnels ${JSON.stringify(tunnels)}`);
  });
  assert.equal(offered.heading, `업데이트 있음 · v${settings.to}`);
  assert.ok(offered.text.includes("End-to-end test release"), offered.text);
  await wd.saveScreenshot(join(scratch, "banner-available.png"));

  // Every state the banner passes through, recorded in the page.
  await wd.exec(`
    window.__bannerSeen = [];
    const record = () => {
      const el = document.querySelector("[role=status][data-state]");
      const fill = el && el.querySelector("[data-testid=update-progress]");
      const now = el ? el.dataset.state + "|" + el.firstElementChild.textContent + "|" + (fill ? fill.style.width : "") : "none";
      if (window.__bannerSeen[window.__bannerSeen.length - 1] !== now) window.__bannerSeen.push(now);
    };
    new MutationObserver(record).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
  `);
  await clickButton(wd, "지금 업데이트");
  const ready = await wd.waitFor(async () => {
    const b = await wd.exec(BANNER);
    if (b && b.state === "error") throw new Error(`update failed: ${b.text}`);
    return b && b.state === "ready" ? b : null;
  }, "the installed state", 120000);
  assert.equal(ready.heading, `v${settings.to} 설치 완료`);
  await wd.saveScreenshot(join(scratch, "banner-ready.png"));

  const seen = await wd.exec("return window.__bannerSeen");
  // "downloading|다운로드 중… 45%|45%"; the first one, before the size is known, has no number.
  const progress = seen
    .map((s) => /^downloading\|.* (\d+)%\|(\d+)%$/.exec(s))
    .filter(Boolean)
    .map((m) => (assert.equal(m[1], m[2], "heading and fill agree"), Number(m[1])));
  assert.ok(progress.length >= 2, `progress shown: ${JSON.stringify(seen)}`);
  assert.ok(progress.every((p) => p >= 0 && p <= 100), JSON.stringify(seen));
  assert.ok(progress.some((p) => p > 0 && p < 100), `a partial percentage: ${JSON.stringify(seen)}`);
  assert.deepEqual(progress, [...progress].sort((a, b) => a - b), "progress only grows");

  // On disk: the new bundle in place, nothing left beside it.
  assert.deepEqual(readdirSync(apps), ["Tessamer"]);
  assert.equal(JSON.parse(readFileSync(join(bundle, "bundle.json"), "utf8")).version, settings.to);
  assert.equal(sha256(exe), sha256(join(e2eDir, settings.to, "bin/tessamer")));
  const asked = requests.map((r) => `${r.path} ${r.ua} ${r.accept}`);
  assert.ok(asked.some((r) => r.endsWith(`tessamer-updater/${settings.from} application/json`)), asked.join("\n"));
  assert.ok(asked.some((r) => r.startsWith("/files/") && r.endsWith("application/octet-stream")), asked.join("\n"));

  // Restart: the old program exits with status 0 and 0.2.6 comes up with the same arguments.
  // Clicked a moment after the driver has its answer: the program is gone right after.
  await clickButton(wd, "재시작하여 적용", 300);
  const exit = await Promise.race([appExit, sleep(30000).then(() => ({ code: "still running" }))]);
  assert.deepEqual(exit, { code: 0, signal: null });
  await first.stop();

  const second = await startDriver(target, "webdriver-0.2.6.log");
  await waitForApp(second.wd);
  assert.deepEqual(await second.wd.execAsync(INVOKE, ["plugin:app|version", {}]), { ok: true, value: settings.to });
  assert.equal(pidsOf(exe).length, 1, "one program runs from the bundle");
  await openFramedPage(second.wd);
  // The new version checks too, finds its own version on the feed, and shows nothing.
  await second.wd.waitFor(
    () => requests.some((r) => r.path.endsWith("/latest.json") && r.ua === `tessamer-updater/${settings.to}`),
    "the check of the new version", 30000);
  await sleep(500);
  assert.equal(await second.wd.exec(BANNER), null);
  assert.ok(tunnels.includes(`${feedHost}:443`), `proxy asked for: ${tunnels.join(", ")}`);
  await second.wd.saveScreenshot(join(scratch, "restarted.png"));
  await second.wd.stop();
});
