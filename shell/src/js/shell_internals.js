// The script bridge object of shell pages. Injected at document start, before page scripts.
(function () {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "__SHELL_INTERNALS__")) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.tessamer;
  // Keep our own reference: later page scripts cannot swap the transport.
  var post = handler ? handler.postMessage.bind(handler) : null;
  var callbacks = new Map();
  var nextId = 1;

  function transformCallback(fn, once) {
    var id = nextId++;
    callbacks.set(id, { fn: fn, once: !!once });
    return id;
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  // Called by the shell with a callback id and a JSON payload.
  function runCallback(id, data) {
    var cb = callbacks.get(id);
    if (!cb) return;
    if (cb.once) callbacks.delete(id);
    if (typeof cb.fn === "function") cb.fn(data);
  }

  // Messages {index, message} may arrive out of order; they are delivered by index and the
  // callback is released after the final {index, end}.
  function Channel(onmessage) {
    var self = this;
    var next = 0;
    var pending = new Map();
    var endIndex = null;
    this.onmessage = typeof onmessage === "function" ? onmessage : function () {};
    this.id = transformCallback(function (msg) {
      if (!msg || typeof msg.index !== "number") return;
      if (msg.end) endIndex = msg.index;
      else pending.set(msg.index, msg.message);
      while (pending.has(next)) {
        var m = pending.get(next);
        pending.delete(next);
        next++;
        self.onmessage(m);
      }
      if (endIndex !== null && next >= endIndex) unregisterCallback(self.id);
    });
  }
  Channel.prototype.toJSON = function () {
    return "__CHANNEL__:" + this.id;
  };

  function errorText(e) {
    if (e && typeof e === "object" && "message" in e) return e.message;
    return e;
  }

  function invoke(cmd, args, options) {
    void options;
    if (!post) return Promise.reject("the shell bridge is not available");
    var text;
    try {
      text = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(String(e));
    }
    return post(text).then(
      function (value) {
        return value === undefined ? null : value;
      },
      function (e) {
        throw errorText(e);
      },
    );
  }

  var internals = Object.freeze({
    invoke: invoke,
    transformCallback: transformCallback,
    unregisterCallback: unregisterCallback,
    runCallback: runCallback,
    Channel: Channel,
    metadata: Object.freeze({ currentWindow: Object.freeze({ label: __TESSAMER_WINDOW_LABEL__ }) }),
  });
  Object.defineProperty(window, "__SHELL_INTERNALS__", {
    value: internals,
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
