// The control channel of the end-to-end test programs: a line protocol on stdin/stdout.
//
//   in:  {"id": n, "eval": "<body of an async function run in the main window's page>"}
//   out: {"id": n, "ok": true, "value": ...} | {"id": n, "ok": false, "error": "..."}
//   out: event lines such as {"event": "ready"}, written with emit_line()
#pragma once

#include <nlohmann/json.hpp>

#include "veneer/app.hpp"

namespace e2e {

void emit_line(const nlohmann::json& line);

// Reads requests from stdin on the main loop for as long as the program runs.
void start_control_channel(veneer::App& app);

}  // namespace e2e
