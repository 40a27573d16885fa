/*
 * Resolves a command's target from the optional "label", falling back to the caller's window or
 * web-view label; both entry points share one look-up that records failures in the reader and
 * returns null.
 */
#include "window_target.hpp"

namespace veneer {

namespace {

std::shared_ptr<WindowCore> find_labelled(const Invocation& call, ArgReader& args,
                                          const std::string& own_label, const char* kind) {
    const std::string label = args.optional<std::string>("label").value_or(own_label);
    if (!args.ok())
        return nullptr;
    auto window = call.app().core().find_window(label);
    // An entry whose window widget is empty counts as missing too.
    if (!window || !window->window) {
        args.fail(std::string("no ") + kind + " labelled \"" + label + "\"");
        return nullptr;
    }
    return window;
}

}  // namespace

std::shared_ptr<WindowCore> target_window(const Invocation& call, ArgReader& args) {
    return find_labelled(call, args, call.caller().window_label, "window");
}

std::shared_ptr<WindowCore> target_webview(const Invocation& call, ArgReader& args) {
    return find_labelled(call, args, call.caller().webview_label, "webview");
}

}  // namespace veneer
