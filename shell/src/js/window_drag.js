// Turns a press on a [data-window-drag-region] element into a window drag, and a double click
// on it into maximize/restore. Injected into every shell page.
(function () {
  "use strict";
  var ATTR = "data-window-drag-region";
  var CLICKABLE_TAGS = ["A", "BUTTON", "INPUT", "SELECT", "TEXTAREA", "LABEL", "SUMMARY"];
  var CLICKABLE_ROLES = ["button", "link", "menuitem", "tab", "checkbox", "radio", "switch", "option"];

  function attr(el, name) {
    return typeof el.getAttribute === "function" ? el.getAttribute(name) : null;
  }

  function isClickable(el) {
    if (CLICKABLE_TAGS.indexOf(String(el.tagName || "").toUpperCase()) >= 0) return true;
    var editable = attr(el, "contenteditable");
    if (editable !== null && editable !== "false") return true;
    var tabindex = attr(el, "tabindex");
    if (tabindex !== null && tabindex.trim() !== "-1") return true;
    var role = attr(el, "role");
    return role !== null && CLICKABLE_ROLES.indexOf(role) >= 0;
  }

  // Walks the composed path from the target upwards.
  function isDragArea(event) {
    var path = typeof event.composedPath === "function" ? event.composedPath() : [];
    for (var i = 0; i < path.length; i++) {
      var el = path[i];
      if (!el || el.nodeType !== 1) continue;
      var value = attr(el, ATTR);
      if (value === null) {
        if (isClickable(el)) return false;
        continue;
      }
      if (value === "false") return false;
      if (value === "deep") return true;
      if (value === "" || value === "true") return el === event.target;
    }
    return false;
  }

  function send(cmd) {
    var internals = window.__SHELL_INTERNALS__;
    if (!internals) return;
    internals.invoke(cmd).catch(function () {});
  }

  var pressed = null;
  window.addEventListener(
    "mousedown",
    function (e) {
      if (e.button !== 0 || (e.detail !== 1 && e.detail !== 2)) return;
      if (!isDragArea(e)) return;
      if (e.detail === 1) {
        e.preventDefault();
        e.stopImmediatePropagation();
        send("plugin:window|start_dragging");
      } else {
        pressed = { x: e.clientX, y: e.clientY };
      }
    },
    true,
  );
  window.addEventListener(
    "mouseup",
    function (e) {
      if (e.button !== 0 || e.detail !== 2 || !pressed) return;
      var still = pressed.x === e.clientX && pressed.y === e.clientY;
      pressed = null;
      if (still && isDragArea(e)) send("plugin:window|internal_toggle_maximize");
    },
    true,
  );
})();
