// Showing files in the user's file manager: the org.freedesktop.FileManager1 ShowItems call on
// the session bus, or, when no file manager answers (no bus, no such service, no answer within
// the timeout), the given opener on each containing folder. Asynchronous: call it on the main
// thread, whose loop delivers the outcome to `done`.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "veneer/result.hpp"

namespace veneer::plugins {

inline constexpr int file_manager_timeout_ms = 3000;

using OpenFolder = std::function<Result<void>(const std::string& folder)>;
using RevealDone = std::function<void(Result<void>)>;

// The absolute paths of {path} or {paths: [...]}; each must exist.
Result<std::vector<std::string>> items_to_reveal(const nlohmann::json& args);

// The folder that holds `path` ("/" for "/").
std::string containing_folder(std::string_view path);

// `bus` is the connection to ask, or null for the session bus.
void reveal_items(std::vector<std::string> paths, GDBusConnection* bus, OpenFolder open_folder,
                  RevealDone done);

}  // namespace veneer::plugins
