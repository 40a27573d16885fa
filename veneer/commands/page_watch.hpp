// Lets a command family learn when the page of a web view is replaced, to end what that page
// left behind (its event listeners, say).
//
// The signal is the commit of the next main-frame load, not its start: until the new document
// commits, the old page still runs and may still be spoken to, and a load that never commits (a
// download, a refused response) leaves it in place.
#pragma once

#include <functional>
#include <string>

#include "../src/gtk/core.hpp"

namespace veneer {

// Calls `on_replaced` on the main thread each time a new page commits in `window`'s web view,
// for as long as the web view lives. `key` names the watcher: a second watch with the same key
// on the same web view is ignored, so a family may ask on every call. Main thread only.
void watch_page_replaced(WindowCore& window, const std::string& key,
                         std::function<void()> on_replaced);

}  // namespace veneer
