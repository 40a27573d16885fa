// The bridge object of every top-level page. It holds no secret: each call is handed, as text,
// to the shell's own script world through an event on the window (the two worlds share the
// document and its events, nothing else), and that world adds the invoke key and posts it. No
// script of the page and no frame can reach the shell's message handlers, so nothing the page
// replaces or hooks sees the key or can post in its place.
//
// The page's callbacks live here too: registerCallback(fn) gives an id that a command (an event
// listener, say) can be handed, and the shell later calls the function through runCallback.
(() => {
  "use strict";
  if (window.__VENEER__) {
    return;
  }
  // Taken before any page script runs, so that a page replacing them changes nothing here.
  const dispatch = window.dispatchEvent.bind(window);
  const listen = window.addEventListener.bind(window);
  const HandOver = CustomEvent;
  const Pending = Map;
  const Deferred = Promise;
  const Callbacks = Map;
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const indexOf = Function.prototype.call.bind(String.prototype.indexOf);
  const slice = Function.prototype.call.bind(String.prototype.slice);
  const reject = (message) => Promise.reject(message);
  const randomValues = crypto.getRandomValues.bind(crypto);
  const later = setTimeout;

  // JSON of a page's value; a value JSON leaves out (a function, undefined) is null.
  const json = (value) => {
    const text = stringify(value);
    return text === undefined ? "null" : text;
  };

  // Calls waiting for their answers, by the number each was handed over with. The shell's world
  // answers with "<number> <answer as JSON text>".
  const pending = new Pending();
  let lastCall = 0;
  listen("veneer:answer", (event) => {
    const detail = event.detail;
    if (typeof detail !== "string") return;
    const space = indexOf(detail, " ");
    const call = +slice(detail, 0, space);
    const settle = pending.get(call);
    if (settle === undefined) return;
    pending.delete(call);
    settle(slice(detail, space + 1));
  });

  function invoke(cmd, args = {}, options = {}) {
    // As text, the message is decoded off the window's thread however large its arguments are,
    // and no toJSON that the page has put on a prototype sees more than the page's own values.
    const body = '{"cmd":' + json(cmd) + ',"args":' + json(args) + ',"options":' +
      json(options) + "}";
    const call = ++lastCall;
    const answered = new Deferred((settle) => pending.set(call, settle));
    dispatch(new HandOver("veneer:call", { detail: call + " " + body }));
    return answered.then((text) => {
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
