// The timing and control channel that both programs of the end-to-end timing harness carry, so
// that the harness reads them the same way. One JSON object a line.
//
//   out: {"event": "main", "t": s}                          on entering main
//   out: {"event": "mark", "name": "...", "t": s}           stages of the start (see each program)
//   out: {"event": "page-load", "kind": "started"|"finished", "url": "...", "t": s}
//   in:  {"id": n, "eval": "<body of an async function run in the page>"}
//   out: {"id": n, "ok": true, "value": ...} | {"id": n, "ok": false, "error": "..."}
//   in:  {"ping": n}   out: {"pong": n}, answered on the main loop as soon as it reads the line
//
// t is CLOCK_MONOTONIC in seconds, the clock of Python's time.monotonic().
#pragma once

#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>
#include <string_view>

namespace bench {

double monotonic_seconds();

void emit_line(const nlohmann::json& line);
void emit_main();
void emit_mark(std::string_view name);
// t: the moment the program learnt of the load event.
void emit_page_load(bool finished, std::string_view url, double t);

// The first web view found in the program's top-level windows (hidden ones included).
WebKitWebView* first_web_view();

// Serves eval requests from stdin on the main loop, in the page of first_web_view().
void start_control_channel();

}  // namespace bench
