// Lets a page mark parts of itself as handles that move the window: the page is drawn beneath the
// title bar, so it has to say where a press means "move" rather than "click".
(function () {
    const bridge = window.__VENEER__;
    if (!bridge || typeof bridge.invoke !== "function") {
        return;
    }

    const ATTRIBUTE = "data-drag-region";
    // A press on any of these belongs to the control, even inside a drag region.
    const CLICKABLE =
        "a, button, input, select, textarea, label, summary, [contenteditable], [role=button], [onclick]";

    // An empty attribute makes only the element itself a handle, so that its children stay usable;
    // any other value ("deep") extends it to everything inside.
    function isDragRegion(target) {
        for (let node = target; node instanceof Element; node = node.parentElement) {
            const value = node.getAttribute(ATTRIBUTE);
            if (value !== null) {
                return value !== "" || node === target;
            }
            if (node.matches(CLICKABLE) || typeof node.onclick === "function") {
                return false;
            }
        }
        return false;
    }

    function send(cmd) {
        bridge.invoke(cmd).catch(() => {});
    }

    // Where the second press of a double click landed; the window is maximised only when the
    // release comes back to the same spot, so a double press that turns into a drag does nothing.
    let doublePress = null;

    window.addEventListener(
        "mousedown",
        (event) => {
            doublePress = null;
            if (event.button !== 0 || !isDragRegion(event.target)) {
                return;
            }
            if (event.detail === 1) {
                event.preventDefault();
                send("plugin:window|start_dragging");
            } else if (event.detail === 2) {
                doublePress = { x: event.screenX, y: event.screenY };
            }
        },
        true
    );

    window.addEventListener(
        "mouseup",
        (event) => {
            const press = doublePress;
            doublePress = null;
            if (
                press !== null &&
                event.button === 0 &&
                event.screenX === press.x &&
                event.screenY === press.y &&
                isDragRegion(event.target)
            ) {
                send("plugin:window|internal_toggle_maximize");
            }
        },
        true
    );
})();
