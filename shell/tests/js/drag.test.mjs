import { test } from "node:test";
import assert from "node:assert/strict";
import { loadShellScripts, el, press } from "./harness.mjs";

const DRAG = "plugin:window|start_dragging";
const MAX = "plugin:window|internal_toggle_maximize";
const A = "data-window-drag-region";

test("the drag walk over the composed path", () => {
  const strip = el("DIV", { [A]: "true" });
  const deep = el("DIV", { [A]: "deep" });
  const empty = el("DIV", { [A]: "" });
  const off = el("DIV", { [A]: "false" });
  const plain = el("DIV");
  const cases = [
    { name: "press on the strip itself", path: [strip, plain], drag: true },
    { name: "empty value on the target", path: [empty], drag: true },
    { name: "child of a true strip", path: [el("SPAN"), strip], drag: false },
    { name: "child of a deep area", path: [el("SPAN"), plain, deep], drag: true },
    { name: "button inside a deep area", path: [el("BUTTON"), deep], drag: false },
    { name: "link inside", path: [el("a"), deep], drag: false },
    { name: "input", path: [el("INPUT"), deep], drag: false },
    { name: "label", path: [el("LABEL"), deep], drag: false },
    { name: "summary", path: [el("SUMMARY"), deep], drag: false },
    { name: "contenteditable", path: [el("DIV", { contenteditable: "true" }), deep], drag: false },
    { name: "contenteditable false", path: [el("DIV", { contenteditable: "false" }), deep], drag: true },
    { name: "tabindex 0", path: [el("DIV", { tabindex: "0" }), deep], drag: false },
    { name: "tabindex -1", path: [el("DIV", { tabindex: "-1" }), deep], drag: true },
    { name: "role button", path: [el("DIV", { role: "button" }), deep], drag: false },
    { name: "role switch", path: [el("DIV", { role: "switch" }), deep], drag: false },
    { name: "role presentation", path: [el("DIV", { role: "presentation" }), deep], drag: true },
    { name: "false ends the walk", path: [el("SPAN"), off, deep], drag: false },
    { name: "no area", path: [el("SPAN"), plain], drag: false },
    { name: "clickable element that is itself a drag area", path: [el("BUTTON", { [A]: "true" })], drag: true },
  ];
  for (const c of cases) {
    const { posted, listeners } = loadShellScripts();
    const r = press(listeners, "mousedown", c.path);
    assert.equal(posted.some((m) => m.cmd === DRAG), c.drag, c.name);
    assert.equal(r.prevented, c.drag, c.name);
    assert.equal(r.stopped, c.drag, c.name);
  }
});

test("only a primary press with click count 1 drags", () => {
  const strip = el("DIV", { [A]: "true" });
  for (const init of [{ button: 1 }, { button: 2 }, { detail: 3 }, { detail: 0 }]) {
    const { posted, listeners } = loadShellScripts();
    press(listeners, "mousedown", [strip], init);
    assert.equal(posted.length, 0, JSON.stringify(init));
  }
});

test("a double click without movement toggles maximize", () => {
  const strip = el("DIV", { [A]: "true" });
  const still = loadShellScripts();
  press(still.listeners, "mousedown", [strip], { detail: 2 });
  press(still.listeners, "mouseup", [strip], { detail: 2 });
  assert.deepEqual(still.posted.map((m) => m.cmd), [MAX]);

  const moved = loadShellScripts();
  press(moved.listeners, "mousedown", [strip], { detail: 2 });
  press(moved.listeners, "mouseup", [strip], { detail: 2, clientX: 40 });
  assert.deepEqual(moved.posted, []);

  const elsewhere = loadShellScripts();
  press(elsewhere.listeners, "mousedown", [strip], { detail: 2 });
  press(elsewhere.listeners, "mouseup", [el("BUTTON"), strip], { detail: 2 });
  assert.deepEqual(elsewhere.posted, []);
});
