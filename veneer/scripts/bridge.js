// The bridge object of every top-level page. The invoke key stays in this closure and the
// handler's postMessage is taken before any page script runs, so a page cannot read the key by
// replacing it.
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
  const reject = (message) => Promise.reject(message);

  function invoke(cmd, args = {}, options = {}) {
    return post({ cmd, args, options, key }).then((text) => {
      const answer = parse(text);
      return answer.ok ? answer.value : reject(answer.error);
    });
  }

  Object.defineProperty(window, "__VENEER__", {
    value: Object.freeze({ invoke, os: "__VENEER_OS__" }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
