// A link made and clicked at once without entering the document (the way an export saves a file
// the page made) sends its click to no listener of the window, so the shell's world, which sees
// only the document, would not know of it. Such a link with the download attribute is put in the
// document for the length of its click, where the shell's world sees the click as any other
// (download_shell.js), and taken out again.
(() => {
  "use strict";
  const click = HTMLAnchorElement.prototype.click;
  const call = Function.prototype.call.bind(click);
  const append = Function.prototype.call.bind(Element.prototype.append);
  const remove = Function.prototype.call.bind(Element.prototype.remove);
  HTMLAnchorElement.prototype.click = function () {
    const place = document.body || document.documentElement;
    if (!(this instanceof HTMLAnchorElement) || this.isConnected || place === null ||
        !this.hasAttribute("download")) {
      return call(this);
    }
    append(place, this);
    try {
      return call(this);
    } finally {
      remove(this);
    }
  };
})();
