// Tells the shell which blob: and data: addresses the page is about to save through a link with
// the download attribute (the way pages save files they make themselves), so that the shell
// saves them instead of refusing a navigation to such an address. Run by the shell's web-process
// extension in the top frame before any script of the page, with its native note(address), which
// only this closure holds: a frame has no way to name a navigation of its own.
//
// A link made and clicked at once without entering the document (the way an export saves a file)
// sends its click to no listener of the window, so such a link is put in the document for the
// length of its click, where the listener below sees it as any other, and taken out again.
(send, note) => {
  "use strict";
  const call = Function.prototype.call;
  const click = call.bind(HTMLAnchorElement.prototype.click);
  const append = call.bind(Element.prototype.append);
  const remove = call.bind(Element.prototype.remove);
  const hasAttribute = call.bind(Element.prototype.hasAttribute);
  const isConnected = call.bind(Object.getOwnPropertyDescriptor(Node.prototype, "isConnected").get);
  const href = call.bind(Object.getOwnPropertyDescriptor(HTMLAnchorElement.prototype, "href").get);
  const composedPath = call.bind(Event.prototype.composedPath);
  const defaultPrevented = call.bind(Object.getOwnPropertyDescriptor(Event.prototype, "defaultPrevented").get);
  const button = call.bind(Object.getOwnPropertyDescriptor(MouseEvent.prototype, "button").get);
  const Anchor = HTMLAnchorElement;
  const isAnchor = (node) => node instanceof Anchor;

  HTMLAnchorElement.prototype.click = function () {
    const place = document.body || document.documentElement;
    if (!isAnchor(this) || isConnected(this) || place === null || !hasAttribute(this, "download")) {
      return click(this);
    }
    append(place, this);
    try {
      return click(this);
    } finally {
      remove(this);
    }
  };

  // Bubble phase on the window, after the page's own handlers: a click one of them cancelled
  // saves nothing.
  window.addEventListener("click", (event) => {
    if (!(event instanceof MouseEvent) || defaultPrevented(event) || button(event) !== 0) return;
    const path = composedPath(event);
    for (let i = 0; i < path.length; ++i) {
      const node = path[i];
      if (isAnchor(node)) {
        if (hasAttribute(node, "download")) note(href(node));
        return;
      }
    }
  });
}
