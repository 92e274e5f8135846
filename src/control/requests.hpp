// The request side of the control server: the accept loop, the chain of
// checks every request passes, sessions, the hand-off to the hub page and
// the answer.
//
// Threads: the HTTP server's I/O threads take every request through the
// checks as soon as it is read; only a request that passes them all gets a
// thread of its own, to wait for the hub page (up to 120 seconds). So
// refusals never cost a thread, and a hand-off whose thread cannot start is
// answered "Internal error" at once.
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

namespace control {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Starts serving: from now on every request the server's HTTP server reads
// goes through handle_control_request, until the HTTP server is unblocked.
// The HTTP server holds the record only weakly: each request holds it while
// it is handled.
void accept_control_requests(const std::shared_ptr<ControlServer>& server);

// Checks one request and answers it, exactly once: a refusal at once, or,
// once every check passed, on a thread of its own after the hub page has
// answered. Does not block.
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
