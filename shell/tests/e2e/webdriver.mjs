import { writeFileSync } from "node:fs";
// A small WebDriver client over fetch, enough for the shell's end-to-end tests.
export class WebDriver {
  constructor(base) {
    this.base = base;
    this.session = null;
  }

  async request(method, path, body, timeoutMs = Number(process.env.WD_TIMEOUT || 60000)) {
    const res = await fetch(this.base + path, {
      signal: AbortSignal.timeout(timeoutMs),
      method,
      headers: body ? { "content-type": "application/json" } : undefined,
      body: body ? JSON.stringify(body) : undefined,
    });
    const json = await res.json().catch(() => ({}));
    if (!res.ok) {
      const v = json.value || {};
      throw new Error(`${method} ${path}: ${res.status} ${v.error || ""} ${v.message || ""}`);
    }
    return json.value;
  }

  async start(binary, args) {
    const value = await this.request("POST", "/session", {
      capabilities: {
        alwaysMatch: { "webkitgtk:browserOptions": { binary, args } },
      },
    });
    this.session = value.sessionId;
    return value;
  }

  s(path) {
    return `/session/${this.session}${path}`;
  }

  async stop() {
    if (!this.session) return;
    await this.request("DELETE", this.s("")).catch(() => {});
    this.session = null;
  }

  navigate(url) {
    return this.request("POST", this.s("/url"), { url });
  }

  url() {
    return this.request("GET", this.s("/url"));
  }

  title() {
    return this.request("GET", this.s("/title"));
  }

  exec(script, args = []) {
    return this.request("POST", this.s("/execute/sync"), { script, args });
  }

  execAsync(script, args = []) {
    return this.request("POST", this.s("/execute/async"), { script, args });
  }

  handles() {
    return this.request("GET", this.s("/window/handles"));
  }

  handle() {
    return this.request("GET", this.s("/window"));
  }

  switchTo(handle) {
    return this.request("POST", this.s("/window"), { handle });
  }

  // Screenshots are for people to look at, never a verdict: a software-rendered window on a busy
  // machine can take too long to capture, and that must not fail the test.
  async saveScreenshot(file) {
    try {
      const shot = await this.request("GET", this.s("/screenshot"), undefined, 20000);
      writeFileSync(file, Buffer.from(shot, "base64"));
    } catch (e) {
      console.log(`# screenshot ${file} not taken: ${e.message}`);
    }
  }

  async waitFor(fn, what, timeoutMs = 10000) {
    const end = Date.now() + timeoutMs;
    let last;
    while (Date.now() < end) {
      try {
        last = await fn();
        if (last) return last;
      } catch (e) {
        last = e;
      }
      await new Promise((r) => setTimeout(r, 100));
    }
    throw new Error(`timed out waiting for ${what}: ${last}`);
  }
}

// Invokes a bridge command from the page and reports {ok, value} or {ok:false, error}.
export const INVOKE = `
  const [cmd, args, done] = arguments;
  if (!window.__SHELL_INTERNALS__) { done({ ok: false, error: "no bridge" }); return; }
  window.__SHELL_INTERNALS__.invoke(cmd, args).then(
    (value) => done({ ok: true, value: value === undefined ? null : value }),
    (error) => done({ ok: false, error: String(error && error.message !== undefined ? error.message : error) }));
`;
