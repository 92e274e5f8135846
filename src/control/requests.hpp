// The request side of the control server: the accept loop, the chain of
// checks every request passes, sessions, the hand-off to the hub page and
// the answer.
//
// Threads: the HTTP server's I/O threads take every request through the
// checks as soon as it is read; a request that passes them all waits for the
// hub page (up to 120 seconds) in the hub's pending table with a timer on
// those threads, holding no thread of its own. Its client resetting the
// connection ends the wait at once; a client that only ends its sending side
// still gets the answer. The head checks (Host, Origin, path,
// token) also run when a head arrives, so the body of a request they refuse
// is counted against the limit but not kept.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "control/control.hpp"
#include "control/http_server.hpp"
#include "platform/result.hpp"

namespace control {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Starts serving: from now on every request the server's HTTP server reads
// goes through handle_control_request, until the HTTP server is unblocked.
// The HTTP server holds the record only weakly: each request holds it while
// it is handled.
// Fails when the HTTP server could not start a thread.
platform::Status accept_control_requests(const std::shared_ptr<ControlServer>& server);

// The refusal of steps 2 to 5 (Host, Origin, path, token) that a request's
// head alone decides, or none.
struct HeadRefusal {
  unsigned status;
  const char* message;
  std::vector<std::pair<std::string, std::string>> headers;
};
std::optional<HeadRefusal> head_refusal(const HttpRequest& head, const ControlServer& server);

// Checks one request and answers it, exactly once: a refusal at once, or,
// once every check passed, after the hub page has answered (or the wait
// ended). Does not block. Its client gone, nothing is answered.
void handle_control_request(std::shared_ptr<HttpExchange> exchange, std::shared_ptr<ControlServer> server);

// The answer: the body (if any) compact with sorted keys, `Cache-Control`
// no-store, `X-Content-Type-Options` nosniff, `Content-Type` application/json
// when there is a body, then the extra headers.
void send_control_response(HttpExchange& exchange, unsigned status, const std::optional<nlohmann::json>& body,
                           const HeaderList& extra_headers);

// The first header of that name, compared without regard to ASCII case.
std::optional<std::string> find_request_header(const HttpRequest& request, std::string_view name);

// The X-Plenwick-Session value, or "control" without one.
std::string session_header_or_default(const std::optional<std::string>& value);

// The first 64 characters, of which only ASCII letters, digits, "_" and "-"
// stay.
std::string clean_session_name(std::string_view text);

// None gives false; otherwise removes the key and tells whether it was there.
bool end_session(const std::optional<std::string>& id, ControlServer& server);

}  // namespace control
