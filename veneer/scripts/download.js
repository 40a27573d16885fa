// Tells the shell which blob: and data: addresses the page is about to save through a link with
// the download attribute (the way pages save files they make themselves), so that the shell
// saves them instead of refusing a navigation to such an address. Links that are not clicked
// while in the document (an export's link made and clicked at once) are caught at their click().
// Each note carries the invoke key, which only this top-frame script holds, so a frame cannot
// turn its own navigations into downloads.
(() => {
  const handler = window.webkit && window.webkit.messageHandlers &&
    window.webkit.messageHandlers.veneerDownload;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const key = "__VENEER_INVOKE_KEY__";
  const note = (link) => {
    if (!(link instanceof HTMLAnchorElement) || !link.hasAttribute("download")) return;
    const href = link.href;
    if (/^(blob|data):/i.test(href)) {
      try {
        Promise.resolve(post({ key, body: href })).catch(() => {});
      } catch (_) {}
    }
  };
  addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0) return;
    const link = event.composedPath().find((node) => node instanceof HTMLAnchorElement);
    if (link) note(link);
  });
  const click = HTMLAnchorElement.prototype.click;
  HTMLAnchorElement.prototype.click = function () {
    if (!this.isConnected) note(this);
    return click.call(this);
  };
})();
