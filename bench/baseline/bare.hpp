// The engine's floor: the least WebKitGTK code that answers a page. Shared by
// the bare program (baseline.cpp) and the shell with the floor beside it
// (bench_shell.cpp), so both measure the same handlers.
//
// Everything here runs on the main thread.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace bench {

// "bench://localhost/{path}": the files of `root`, each read whole on the main
// thread and handed over as it is, with only its content type and
// "Cache-Control: no-cache" (the shell's answers carry it too: a load of the
// page again then fetches every file again, on both sides).
void register_folder_scheme(WebKitWebContext* context, std::string root);

// "bare://localhost/...", allowing the requesting origin to read every answer:
//   /echo                      POST: the body back as JSON ("{}" for none)
//   /read?path={encoded path}  GET: the file's bytes, octet-stream
//   /cloud?url={encoded url}   GET: a plain libcurl GET of the address (on a thread
//                              of its own) with "Authorization: Bearer $PN_BENCH_TOKEN",
//                              trusting $PN_BENCH_CA_FILE when set; the answer's
//                              status and body, octet-stream
//   /sink                      POST: reads the body and drops it; answers its length
//   /store?path={encoded path} POST: the plain write of the body (a temporary file
//                              beside the path, fsync, rename, fsync of the
//                              folder), streamed; answers its length
//   /peak[?reset]              this process's VmRSS and VmHWM (kB) as JSON; with
//                              "?reset" the peak is first reset to the present
//                              resident size (/proc/self/clear_refs)
//   /stall[?reset]             the longest gap between two ticks of the stall
//                              timer (start_stall_timer) since the last reset,
//                              in ms, as JSON {"max_ms": ...}; with "?reset" the
//                              gap is first brought back to 0
//   /result                    POST: the body is written to `results` (when not empty)
void register_bare_scheme(WebKitWebContext* context, std::string results);

// A timer on the main loop that ticks every millisecond at the default
// priority and keeps the longest gap between two ticks: how long the loop was
// kept from running its other sources (drawing, input, posted calls).
void start_stall_timer();

// Script message handlers with a reply that echo the string they get:
// "bench" in the page's own world, "benchw" in the world "pnbench".
void add_message_handlers(WebKitUserContentManager* manager);

// The script of the world "pnbench" that relays DOM events of the document
// to "benchw": a "pnbench-call" event whose detail is "{id} {text}" is posted,
// and the reply comes back as a "pnbench-reply" event, detail "{id} {reply}".
// This is the shape a command channel takes when only a script of its own
// world may reach the handler.
extern const char* const kRelayScript;
inline constexpr const char* kRelayWorld = "pnbench";

}  // namespace bench
