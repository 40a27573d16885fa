// Tells the shell which blob: and data: addresses the page is about to save through a link with
// the download attribute (the way pages save files they make themselves), so that the shell
// saves them instead of refusing a navigation to such an address. It runs in the shell's own
// world, which sees the document's clicks (download.js brings a detached link's click into the
// document). Each note carries the invoke key, which only this world holds, and names a link
// clicked in the top page's document: a frame has no way to name its own navigation.
(() => {
  "use strict";
  const handler = window.webkit.messageHandlers.veneerDownload;
  const key = "__VENEER_INVOKE_KEY__";
  const note = (address) => {
    if (/^(blob|data):/i.test(address)) {
      handler.postMessage({ key, body: address }).catch(() => {});
    }
  };
  window.addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0) return;
    const link = event.composedPath().find((node) => node instanceof HTMLAnchorElement);
    if (link && link.hasAttribute("download")) note(link.href);
  });
})();
