// The bridge object of every top-level page, run by the shell's web-process extension before
// any script of the page, with the extension's native functions: send(text, settle) hands a call's
// JSON text to the window, with the invoke key that only native code holds, and settle receives
// the answer's JSON text; note is the download notes' (download.js). The functions live in this
// closure alone, so no script of the page and no frame can call them or see what they are given.
//
// The page's callbacks live here too: registerCallback(fn) gives an id that a command (an event
// listener, say) can be handed, and the shell later calls the function through runCallback.
(send) => {
  "use strict";
  if (window.__VENEER__) {
    return;
  }
  // Taken before any page script runs, so that a page replacing them changes nothing here.
  const Deferred = Promise;
  const then = Function.prototype.call.bind(Promise.prototype.then);
  const Callbacks = Map;
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const reject = (message) => Promise.reject(message);
  const randomValues = crypto.getRandomValues.bind(crypto);
  const later = setTimeout;
  // Characters, which take at least one byte each: a longer text is too large to send.
  const most = __VENEER_MAX_MESSAGE_SIZE__;
  const tooLarge = "__VENEER_TOO_LARGE_ERROR__";

  // JSON of a page's value; a value JSON leaves out (a function, undefined) is null.
  const json = (value) => {
    const text = stringify(value);
    return text === undefined ? "null" : text;
  };

  function invoke(cmd, args = {}, options = {}) {
    // As text, the message is decoded off the window's thread however large its arguments are,
    // and no toJSON that the page has put on a prototype sees more than the page's own values.
    // The command comes first: the window judges it before it reads the rest.
    let body;
    try {
      body = '{"cmd":' + json(cmd) + ',"args":' + json(args) + ',"options":' + json(options) +
        "}";
    } catch (error) {
      return reject(error); // the page's own values could not be written (too long, cyclic)
    }
    if (body.length > most) {
      return reject(tooLarge);
    }
    const answered = new Deferred((settle) => {
      const refused = send(body, settle);
      if (refused !== undefined) settle(refused);
    });
    return then(answered, (text) => {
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
}
