// The window never opens a second window, so a link meant for a new one would do nothing; such
// links go to the system's own program for their kind of address instead.
(function () {
    const bridge = window.__VENEER__;
    if (!bridge || typeof bridge.invoke !== "function") {
        return;
    }

    const PROTOCOLS = ["http:", "https:", "mailto:", "tel:"];

    function linkOf(event) {
        for (const node of event.composedPath()) {
            if (node instanceof Element && node.localName === "a" && node.hasAttribute("href")) {
                return node;
            }
        }
        return null;
    }

    // Bubble phase on the window, so that it comes after the page's own handlers and leaves alone
    // any click that one of them has already taken.
    window.addEventListener("click", (event) => {
        if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) {
            return;
        }
        const link = linkOf(event);
        if (link === null) {
            return;
        }
        const newWindow = (link.getAttribute("target") || "").toLowerCase() === "_blank";
        if (!newWindow && !event.ctrlKey && !event.shiftKey) {
            return;
        }
        let url;
        try {
            url = new URL(link.getAttribute("href"), document.baseURI);
        } catch (error) {
            return;
        }
        if (!PROTOCOLS.includes(url.protocol)) {
            return;
        }
        event.preventDefault();
        bridge.invoke("plugin:opener|open_url", { url: url.href }).catch(() => {});
    });
})();
