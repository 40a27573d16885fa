// The shape every "window" command shares: find the target window (the caller's, or the one the
// argument "label" names), let the command read its other arguments and act, answer with its
// value or its error. And the pieces the family's table is made of.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>

#include "../src/gtk/core.hpp"
#include "args.hpp"
#include "veneer/result.hpp"

namespace veneer {

// Reads the rest of its arguments from `args` and acts only when `args.ok()`; its value is the
// page's answer.
using WindowCommand = std::function<Result<nlohmann::json>(WindowCore&, ArgReader& args)>;

CommandHandler window_command(WindowCommand body);

// The family's table, in parts: what a page may read, what it may change, the theme.
void add_window_getters(CommandTable& table);
void add_window_actions(CommandTable& table);
void add_window_theme(CommandTable& table);

}  // namespace veneer
