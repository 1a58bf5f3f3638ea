import { test } from "node:test";
import assert from "node:assert/strict";
import { loadShellScripts } from "./harness.mjs";

test("invoke sends the command and resolves with the reply", async () => {
  const { window, posted } = loadShellScripts({ reply: () => Promise.resolve("0.2.5") });
  const v = await window.__SHELL_INTERNALS__.invoke("plugin:app|version");
  assert.equal(v, "0.2.5");
  assert.deepEqual(posted, [{ cmd: "plugin:app|version", args: {} }]);
});

test("invoke rejects with the error text", async () => {
  const { window } = loadShellScripts({
    reply: () => Promise.reject(new Error("command plugin:process|exit is not allowed")),
  });
  await assert.rejects(window.__SHELL_INTERNALS__.invoke("plugin:process|exit"), (e) => {
    assert.equal(e, "command plugin:process|exit is not allowed");
    return true;
  });
});

test("the bridge object cannot be replaced and knows its window", () => {
  const { window } = loadShellScripts({ label: "node-_w_a-1" });
  const internals = window.__SHELL_INTERNALS__;
  assert.equal(Reflect.set(window, "__SHELL_INTERNALS__", {}), false);
  assert.equal(window.__SHELL_INTERNALS__, internals);
  assert.equal(internals.metadata.currentWindow.label, "node-_w_a-1");
});

test("callbacks run until unregistered; once-callbacks run once", () => {
  const { window } = loadShellScripts();
  const s = window.__SHELL_INTERNALS__;
  const seen = [];
  const id = s.transformCallback((d) => seen.push(["keep", d]));
  const once = s.transformCallback((d) => seen.push(["once", d]), true);
  assert.notEqual(id, once);
  s.runCallback(id, 1);
  s.runCallback(once, 2);
  s.runCallback(once, 3);
  s.unregisterCallback(id);
  s.runCallback(id, 4);
  assert.deepEqual(seen, [["keep", 1], ["once", 2]]);
});

test("channels deliver in index order and release their callback after the end", () => {
  const { window, posted } = loadShellScripts();
  const s = window.__SHELL_INTERNALS__;
  const cases = [
    { arrivals: [{ index: 1, message: "b" }, { index: 0, message: "a" }, { index: 2, end: true }], want: ["a", "b"] },
    { arrivals: [{ index: 2, end: true }, { index: 1, message: "b" }, { index: 0, message: "a" }], want: ["a", "b"] },
    { arrivals: [{ index: 0, end: true }], want: [] },
    { arrivals: [{ index: 2, message: "c" }, { index: 0, message: "a" }, { index: 1, message: "b" }, { index: 3, end: true }], want: ["a", "b", "c"] },
  ];
  for (const { arrivals, want } of cases) {
    const got = [];
    const ch = new s.Channel((m) => got.push(m));
    for (const a of arrivals) s.runCallback(ch.id, a);
    assert.deepEqual(got, want);
    s.runCallback(ch.id, { index: want.length + 1, message: "late" });
    assert.deepEqual(got, want, "released after the end");
  }
  // A channel travels as its callback reference inside args.
  const ch = new s.Channel(() => {});
  s.invoke("plugin:updater|download_and_install", { onEvent: ch, rid: 1 });
  assert.deepEqual(posted.at(-1).args, { onEvent: `__CHANNEL__:${ch.id}`, rid: 1 });
});
