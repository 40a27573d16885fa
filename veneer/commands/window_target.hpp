// The window or web view a command acts on: the caller's own, unless the argument "label" names
// another one. Main thread only.
#pragma once

#include <memory>

#include "../src/gtk/core.hpp"
#include "args.hpp"

namespace veneer {

// Reads the optional "label"; a label that names no window records an error in `args` and
// yields nothing.
std::shared_ptr<WindowCore> target_window(const Invocation& call, ArgReader& args);

// Each window holds one web view under its own label, so the web view named by "label" (or the
// caller's) is found through its window.
std::shared_ptr<WindowCore> target_webview(const Invocation& call, ArgReader& args);

}  // namespace veneer
