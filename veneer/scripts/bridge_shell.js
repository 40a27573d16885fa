// The shell's side of the bridge, in the shell's own script world: the only script that can
// post to the shell's message handler, and the only one that holds the invoke key. It takes the
// calls the page's bridge object hands over as "<number> <message as JSON text>", posts each
// with the key beside it, in the order they came, and hands each answer back under its number.
(() => {
  "use strict";
  const handler = window.webkit.messageHandlers.veneer;
  const key = "__VENEER_INVOKE_KEY__";
  // Characters, which take at least one byte each: a longer message is too large to post.
  const most = __VENEER_MAX_MESSAGE_SIZE__;
  const tooLarge = JSON.stringify({ ok: false, error: "__VENEER_TOO_LARGE_ERROR__" });

  const answer = (call, text) =>
    window.dispatchEvent(new CustomEvent("veneer:answer", { detail: call + " " + text }));
  const failed = (error) => JSON.stringify({ ok: false, error: String(error) });

  window.addEventListener("veneer:call", (event) => {
    const detail = event.detail;
    if (typeof detail !== "string") return;
    const space = detail.indexOf(" ");
    if (space <= 0) return;
    const call = detail.slice(0, space);
    if (detail.length - space - 1 > most) {
      answer(call, tooLarge);
      return;
    }
    handler.postMessage({ key, body: detail.slice(space + 1) }).then(
      (text) => answer(call, text),
      (error) => answer(call, failed(error)),
    );
  });
})();
