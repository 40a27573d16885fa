// Tells the shell which blob: and data: addresses the page is about to save through a link with
// the download attribute (the way pages save files they make themselves), so that the shell
// saves them instead of refusing a navigation to such an address. It runs in the shell's own
// world, which sees the document's clicks; a detached link's click is handed over by the page's
// world (download.js). Each note carries the invoke key, which only this world holds, and this
// world runs only in the top frame, so a frame cannot turn its own navigations into downloads.
(() => {
  "use strict";
  const handler = window.webkit.messageHandlers.veneerDownload;
  const key = "__VENEER_INVOKE_KEY__";
  const note = (address) => {
    if (typeof address === "string" && /^(blob|data):/i.test(address)) {
      handler.postMessage({ key, body: address }).catch(() => {});
    }
  };
  window.addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0) return;
    const link = event.composedPath().find((node) => node instanceof HTMLAnchorElement);
    if (link && link.hasAttribute("download")) note(link.href);
  });
  window.addEventListener("veneer:download", (event) => note(event.detail));
})();
