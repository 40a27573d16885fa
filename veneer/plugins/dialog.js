// A page's alert and confirm go through the dialog plugin, so that the application, not the web
// view, decides whether and how they are shown.
(function () {
    const bridge = window.__VENEER__;
    if (!bridge || typeof bridge.invoke !== "function") {
        return;
    }

    function text(message) {
        return String(message ?? "");
    }

    // Not awaited, like the built-in alert returns nothing; a refused call has no effect rather
    // than surfacing as an unhandled rejection.
    window.alert = function alert(message) {
        bridge.invoke("plugin:dialog|message", { message: text(message) }).catch(() => {});
    };

    // Unlike the built-in confirm this answers with a promise, which rejects when the call fails.
    window.confirm = async function confirm(message) {
        return bridge.invoke("plugin:dialog|confirm", { message: text(message) });
    };
})();
