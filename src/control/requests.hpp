// The request side of the control server: the accept loop, the chain of
// checks every request passes, sessions, the hand-off to the hub page and
// the answer.
//
// Threads: the accept loop runs on a thread of its own per running server
// and takes every request through the checks itself; only a request that
// passes them all gets a thread of its own, to wait for the hub page (up to
// 120 seconds). So refusals never cost a thread, and a hand-off whose thread
// cannot start is answered "Internal error" at once.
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

// Body of the accept thread: takes each request the HTTP server queued until
// the server is unblocked and its queue is empty.
void accept_control_requests(std::shared_ptr<ControlServer> server);

// Checks one request and answers it, exactly once: a refusal at once, or,
// once every check passed, on a thread of its own after the hub page has
// answered.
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
