#include "control/requests.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdint>
#include <exception>
#include <limits>
#include <mutex>

#include "control/json_rpc.hpp"
#include "control/random.hpp"

namespace control {

using Json = nlohmann::json;

namespace {

constexpr std::int64_t kServerError = -32000;
constexpr std::int64_t kParseError = -32700;
constexpr std::int64_t kInvalidRequest = -32600;
constexpr std::int64_t kInternalError = -32603;
constexpr std::int64_t kSessionGone = -32002;

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (auto& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool is_json_content_type(std::string_view value) {
  const std::string lower = ascii_lower(value);
  constexpr std::string_view kJson = "application/json";
  if (lower == kJson) return true;
  return lower.size() > kJson.size() && lower.compare(0, kJson.size(), kJson) == 0 &&
         (lower[kJson.size()] == ';' || lower[kJson.size()] == ' ');
}

HeadRefusal token_refusal() {
  return {401, "A valid token is needed (Authorization: Bearer \xE2\x80\xA6)",
          {{"WWW-Authenticate", "Bearer realm=\"Plenwick Quorle\""}}};
}

void refuse(HttpExchange& exchange, unsigned status, Json id, std::int64_t code, std::string_view message,
            const HeaderList& extra = {}) {
  send_control_response(exchange, status, json_rpc_error(std::move(id), code, message), extra);
}

// The code of an error answer, when the answer is an object whose "error" is
// an object whose "code" is an integer that fits 64 signed bits.
std::optional<std::int64_t> error_code_of(const Json& answer) {
  if (!answer.is_object()) return std::nullopt;
  auto error = answer.find("error");
  if (error == answer.end() || !error->is_object()) return std::nullopt;
  auto code = error->find("code");
  if (code == error->end()) return std::nullopt;
  if (code->is_number_unsigned()) {
    const auto value = code->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(value);
  }
  if (code->is_number_integer()) return code->get<std::int64_t>();
  return std::nullopt;
}

// A request that passed every check, from the hand-off on. It waits in the
// hub's pending table, with a timer on the server's I/O threads for the
// longest wait, and holds no thread meanwhile.
struct HandOffJob {
  // Declared first, so it is let go of last: the exchange must not outlive
  // its server.
  std::shared_ptr<ControlServer> server;
  std::shared_ptr<HttpExchange> exchange;
  Json message;
  Json id;
  std::string key;
  bool mcp = false;
  bool initialize = false;

  // The first of the answer, the timer and the client's going ends the wait.
  std::mutex mutex;
  bool over = false;
  HandOffCancel cancel;
  std::optional<boost::asio::steady_timer> timer;

  // True for the one caller that ends the wait.
  bool claim() {
    std::lock_guard lock(mutex);
    if (over) return false;
    over = true;
    return true;
  }
};

// Ends the session where the answer says so, and answers the client.
void finish(HandOffJob& job, HubAnswer result) {
  if (result.kind == HubAnswer::Kind::Answer && nested_deeper_than(result.value, kMaxJsonDepth))
    result = HubAnswer::none();
  const bool null_answer = result.kind == HubAnswer::Kind::Null;
  Json answer = result.kind == HubAnswer::Kind::None ? json_rpc_error(job.id, kInternalError, "Internal error")
                                                     : std::move(result.value);

  if (!null_answer) {
    if (auto code = error_code_of(answer)) {
      if (job.initialize || *code == kSessionGone) job.server->end_session(job.key);
    }
  }

  HeaderList headers;
  if (job.mcp) headers.emplace_back("Mcp-Session-Id", job.key);
  if (job.message.contains("id") && job.message.contains("method")) {
    if (null_answer) answer = json_rpc_error(job.id, kInternalError, "No answer");
    send_control_response(*job.exchange, 200, answer, headers);
  } else {
    send_control_response(*job.exchange, 202, std::nullopt, headers);
  }
}

// The wait is over: the answer is written on the server's I/O threads (so
// the page's reply costs the main thread nothing more), or here without a
// listener.
void deliver(const std::shared_ptr<HandOffJob>& job, HubAnswer answer) {
  {
    std::lock_guard lock(job->mutex);
    if (job->timer) job->timer->cancel();
  }
  if (job->server->listener) {
    boost::asio::post(job->server->listener->executor(),
                      [job, answer = std::move(answer)]() mutable { finish(*job, std::move(answer)); });
  } else {
    finish(*job, std::move(answer));
  }
}

// Gives the hand-off up: its pending entry goes, a late answer is dropped.
void give_up(const std::shared_ptr<HandOffJob>& job) {
  HandOffCancel cancel;
  {
    std::lock_guard lock(job->mutex);
    cancel = std::move(job->cancel);
    if (job->timer) job->timer->cancel();
  }
  if (cancel) cancel();
}

void hand_off(const std::shared_ptr<HandOffJob>& job) {
  if (job->server->listener) {
    std::lock_guard lock(job->mutex);
    job->timer.emplace(job->server->listener->executor());
    job->timer->expires_after(kAnswerWait);
    job->timer->async_wait([job](const boost::system::error_code& ec) {
      if (ec || !job->claim()) return;
      give_up(job);
      finish(*job, HubAnswer::none());
    });
  }
  auto cancel = job->server->hand_off(job->message, job->key, [job](HubAnswer answer) {
    if (job->claim()) deliver(job, std::move(answer));
  });
  {
    std::lock_guard lock(job->mutex);
    if (!job->over) {
      job->cancel = std::move(cancel);
      cancel = nullptr;
    }
  }
  // Over already (answered at once): nothing waits any more.
  if (cancel) cancel();
  // A client that has reset its connection ends the wait at once, without
  // an answer.
  job->exchange->on_client_gone([weak = std::weak_ptr<HandOffJob>(job)] {
    if (auto held = weak.lock(); held && held->claim()) give_up(held);
  });
}

}  // namespace

std::optional<std::string> find_request_header(const HttpRequest& request, std::string_view name) {
  auto value = request.headers.find(name);
  if (!value) return std::nullopt;
  return std::string(*value);
}

std::string session_header_or_default(const std::optional<std::string>& value) {
  return value ? *value : std::string("control");
}

std::string clean_session_name(std::string_view text) {
  std::string name;
  std::size_t characters = 0;
  for (unsigned char c : text) {
    const bool continuation = (c & 0xC0) == 0x80;  // inside a UTF-8 sequence: same character
    if (!continuation && ++characters > 64) break;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-')
      name.push_back(static_cast<char>(c));
  }
  return name;
}

bool end_session(const std::optional<std::string>& id, ControlServer& server) {
  if (!id) return false;
  return server.end_session(*id);
}

void send_control_response(HttpExchange& exchange, unsigned status, const std::optional<Json>& body,
                           const HeaderList& extra_headers) {
  HttpResponse response;
  response.status = status;
  response.headers = {{"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}};
  if (body) {
    response.headers.emplace_back("Content-Type", "application/json");
    response.body = write_json(*body);
  }
  response.headers.insert(response.headers.end(), extra_headers.begin(), extra_headers.end());
  exchange.respond(std::move(response));
}

std::optional<HeadRefusal> head_refusal(const HttpRequest& request, const ControlServer& server) {
  // 2. Host: this server's own address, nothing else.
  const std::string host = ascii_lower(find_request_header(request, "Host").value_or(""));
  const std::string port = std::to_string(server.port);
  if (host != "127.0.0.1:" + port && host != "localhost:" + port) return HeadRefusal{403, "Forbidden host", {}};

  // 3. Origin: web pages never get in.
  if (find_request_header(request, "Origin")) return HeadRefusal{403, "Requests from web pages are refused", {}};

  // 4. Path, as sent.
  const std::string_view path = std::string_view(request.target).substr(0, request.target.find('?'));
  if (path != "/control" && path != "/mcp") return HeadRefusal{404, "Not found", {}};

  // 5. Token.
  if (!server.authorizes(find_request_header(request, "Authorization").value_or(""))) return token_refusal();
  return std::nullopt;
}

void handle_control_request(std::shared_ptr<HttpExchange> exchange, std::shared_ptr<ControlServer> server) {
  HttpExchange& ex = *exchange;
  HttpRequest& request = ex.request();

  // 1. The body: read by the HTTP layer, up to the limit and one byte.
  if (request.too_large) return refuse(ex, 413, nullptr, kServerError, "Too large", {{"Connection", "close"}});

  // 2 to 5: Host, Origin, path, token. A body dropped when its head arrived
  // was refused then (by the token, when that has changed since).
  auto refusal = head_refusal(request, *server);
  if (!refusal && request.body_dropped) refusal = token_refusal();
  if (refusal) return refuse(ex, refusal->status, nullptr, kServerError, refusal->message, refusal->headers);

  const std::string& target = request.target;
  const auto query = target.find('?');
  const bool mcp = std::string_view(target).substr(0, query) == "/mcp";

  // 6. No query at all.
  if (query != std::string::npos) return refuse(ex, 400, nullptr, kServerError, "No query strings");

  // 7. Method.
  const std::string method = ascii_upper(request.method);
  if (method == "GET") {
    return refuse(ex, 405, nullptr, kServerError, "No event stream here: POST JSON-RPC messages",
                  {{"Allow", "POST, DELETE"}});
  }
  if (method == "DELETE" && mcp) {
    if (end_session(find_request_header(request, "Mcp-Session-Id"), *server))
      return send_control_response(ex, 204, std::nullopt, {});
    return refuse(ex, 404, nullptr, kServerError, "No such session");
  }
  if (method != "POST")
    return refuse(ex, 405, nullptr, kServerError, "POST only", {{"Allow", mcp ? "POST, DELETE" : "POST"}});

  // 8. Content type.
  if (!is_json_content_type(find_request_header(request, "Content-Type").value_or("")))
    return refuse(ex, 415, nullptr, kServerError, "Content-Type must be application/json");

  // 9. One JSON object.
  auto parsed = parse_json_message(request.body);
  if (!parsed) return refuse(ex, 400, nullptr, kParseError, "Parse error");
  if (parsed->is_array()) return refuse(ex, 400, nullptr, kInvalidRequest, "Batches are not supported");
  if (!parsed->is_object()) return refuse(ex, 400, nullptr, kInvalidRequest, "Invalid request");

  auto job = std::make_shared<HandOffJob>();
  job->message = std::move(*parsed);
  request.body.clear();
  request.body.shrink_to_fit();
  job->id = job->message.value("id", Json(nullptr));
  job->mcp = mcp;

  // 10. Session.
  if (mcp) {
    auto method_member = job->message.find("method");
    job->initialize = method_member != job->message.end() && *method_member == "initialize";
    if (job->initialize) {
      job->key = new_session_id();
      server->begin_mcp_session(job->key);
    } else {
      auto session = find_request_header(request, "Mcp-Session-Id");
      if (!session)
        return refuse(ex, 400, job->id, kServerError, "Mcp-Session-Id is required (initialize first)");
      if (!server->has_session(*session))
        return refuse(ex, 404, job->id, kServerError, "This session has ended; initialize again");
      job->key = std::move(*session);
    }
  } else {
    std::string name = clean_session_name(session_header_or_default(find_request_header(request, "X-Plenwick-Session")));
    if (name.empty()) name = "control";
    job->key = "control:" + name;
    server->ensure_session(job->key);
  }

  // 11. Touch.
  server->touch_session(job->key);

  // 12. Hand-off; 13 and 14 follow when it is over.
  job->server = std::move(server);
  job->exchange = std::move(exchange);
  hand_off(job);
}

platform::Status accept_control_requests(const std::shared_ptr<ControlServer>& server) {
  const std::weak_ptr<ControlServer> weak = server;
  return server->listener->serve(
      [weak](std::shared_ptr<HttpExchange> exchange) {
        // A record already gone (stopped, its last request answered) takes no
        // more: the exchange goes unanswered and its connection closes.
        if (auto held = weak.lock()) handle_control_request(std::move(exchange), std::move(held));
      },
      // A body whose head is refused anyway is counted, not kept.
      [weak](const HttpRequest& head) {
        auto held = weak.lock();
        return held && !head_refusal(head, *held);
      });
}

}  // namespace control
