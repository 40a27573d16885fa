// The bridge object of every top-level page. The invoke key stays in this closure and the
// handler's postMessage is taken before any page script runs, so a page cannot read the key by
// replacing it.
//
// The page's callbacks live here too: registerCallback(fn) gives an id that a command (an event
// listener, say) can be handed, and the shell later calls the function through runCallback.
(() => {
  "use strict";
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.veneer;
  if (!handler || window.__VENEER__) {
    return;
  }
  const post = handler.postMessage.bind(handler);
  const key = "__VENEER_INVOKE_KEY__";
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const reject = (message) => Promise.reject(message);
  const randomValues = crypto.getRandomValues.bind(crypto);
  const later = setTimeout;
  const Callbacks = Map;

  // JSON of a page's value; a value JSON leaves out (a function, undefined) is null.
  const json = (value) => {
    const text = stringify(value);
    return text === undefined ? "null" : text;
  };

  function invoke(cmd, args = {}, options = {}) {
    // The key travels beside the body, so that the shell reads and compares it before it
    // converts or decodes anything else. As text, the body is decoded off the window's thread
    // however large its arguments are, and no toJSON that the page has put on a prototype sees
    // the message or the key.
    const body = '{"cmd":' + json(cmd) + ',"args":' + json(args) + ',"options":' +
      json(options) + "}";
    return post({ key, body }).then((text) => {
      const answer = parse(text);
      return answer.ok ? answer.value : reject(answer.error);
    });
  }

  // Ids are random, so that the id of a callback of an earlier page in this view never names one
  // of this page's.
  const callbacks = new Callbacks();

  function newCallbackId() {
    const words = randomValues(new Uint32Array(2));
    return (words[0] & 0x1fffff) * 0x100000000 + words[1]; // below 2^53: exact in a number
  }

  function registerCallback(callback) {
    if (typeof callback !== "function") {
      throw new TypeError("registerCallback needs a function");
    }
    let id = newCallbackId();
    while (callbacks.has(id)) {
      id = newCallbackId();
    }
    callbacks.set(id, callback);
    return id;
  }

  function unregisterCallback(id) {
    return callbacks.delete(id);
  }

  // Called by the shell with the value as JSON text; false tells it the page has no such
  // callback. An exception in the callback is the page's own and is reported as uncaught, apart
  // from the shell's call.
  function runCallback(id, json) {
    const callback = callbacks.get(id);
    if (callback === undefined) {
      return false;
    }
    const value = parse(json);
    try {
      callback(value);
    } catch (error) {
      later(() => {
        throw error;
      });
    }
    return true;
  }

  Object.defineProperty(window, "__VENEER__", {
    value: Object.freeze({
      invoke,
      registerCallback,
      unregisterCallback,
      runCallback,
      os: "__VENEER_OS__",
    }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
