// Runs the shell's injected scripts in a bare context with a stand-in message handler.
import { readFileSync } from "node:fs";
import vm from "node:vm";

const jsDir = new URL("../../src/js/", import.meta.url);

export function loadShellScripts({ label = "main", reply } = {}) {
  const posted = [];
  const listeners = {};
  const window = {
    webkit: {
      messageHandlers: {
        tessamer: {
          postMessage(text) {
            const msg = JSON.parse(text);
            posted.push(msg);
            return reply ? reply(msg) : Promise.resolve(null);
          },
        },
      },
    },
    addEventListener(type, fn) {
      (listeners[type] ||= []).push(fn);
    },
  };
  window.window = window;
  const context = vm.createContext(window);
  const internals = readFileSync(new URL("shell_internals.js", jsDir), "utf8").replace(
    "__TESSAMER_WINDOW_LABEL__",
    JSON.stringify(label),
  );
  vm.runInContext(internals, context);
  vm.runInContext(readFileSync(new URL("window_drag.js", jsDir), "utf8"), context);
  return { window, posted, listeners };
}

// Minimal element: tag, attributes, nodeType 1.
export function el(tagName, attrs = {}) {
  return {
    nodeType: 1,
    tagName,
    getAttribute(name) {
      return Object.prototype.hasOwnProperty.call(attrs, name) ? attrs[name] : null;
    },
  };
}

export function press(listeners, type, path, init = {}) {
  let prevented = false;
  let stopped = false;
  const event = {
    button: 0,
    detail: 1,
    clientX: 10,
    clientY: 10,
    target: path[0],
    composedPath: () => [...path, { nodeType: 9 }, {}],
    preventDefault() {
      prevented = true;
    },
    stopImmediatePropagation() {
      stopped = true;
    },
    ...init,
  };
  for (const fn of listeners[type] || []) fn(event);
  return { prevented, stopped };
}
