// A link made and clicked at once without entering the document (the way an export saves a file
// the page made) sends its click to no listener of the window, so the shell's world, which sees
// only the document, cannot know of it. Such a click hands the link's address over to that world
// (download_shell.js) before the navigation it starts.
(() => {
  "use strict";
  const dispatch = window.dispatchEvent.bind(window);
  const HandOver = CustomEvent;
  const click = HTMLAnchorElement.prototype.click;
  const call = Function.prototype.call.bind(click);
  HTMLAnchorElement.prototype.click = function () {
    if (this instanceof HTMLAnchorElement && !this.isConnected && this.hasAttribute("download")) {
      dispatch(new HandOver("veneer:download", { detail: String(this.href) }));
    }
    return call(this);
  };
})();
