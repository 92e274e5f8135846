// The command channel: page requests on the "pnipc" scheme, sent by the
// platform's invoke script (invoke.js), and their answers.
//
// Wire format. Request: POST pnipc://localhost/{percent-encoded name}, the
// body JSON (application/json) or raw bytes (application/octet-stream), plus
// the page's own headers. Answer: 200 with a JSON body (the value), 200 with
// an octet-stream body (bytes), or 400 with a JSON string body (the error
// text). Every answer allows the plenwick origin to read it.
//
// A body that does not arrive whole with its first read is read (and, for
// JSON, parsed) on the blocking pool, so the main loop goes on drawing every
// window meanwhile; commands still reach the handler in the order they came.
#include <nlohmann/json.hpp>

#include <deque>
#include <memory>
#include <string>
#include <utility>

#include "platform/command.hpp"
#include "platform/command_body.hpp"
#include "platform/gtk/app.hpp"
#include "platform/gtk/glib_util.hpp"
#include "platform/gtk/scheme.hpp"
#include "platform/gtk/window.hpp"

namespace platform::gtk {
namespace {

constexpr const char* kShellOrigin = "plenwick://localhost";
constexpr const char* kDropped = "command was dropped without an answer";

SchemeResponse answer_response(CommandAnswer answer) {
  SchemeResponse r;
  r.headers.add("Access-Control-Allow-Origin", kShellOrigin);
  auto json_body = [&](const auto& value) {
    // Text that is not valid UTF-8 is replaced rather than failing the answer.
    const std::string text = value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
    r.body.assign(text.begin(), text.end());
    r.headers.add("Content-Type", "application/json");
  };
  switch (answer.kind) {
    case CommandAnswer::Kind::Json:
      json_body(answer.json);
      break;
    case CommandAnswer::Kind::OrderedJson:
      json_body(answer.ordered);
      break;
    case CommandAnswer::Kind::Bytes:
      r.body = std::move(answer.bytes);
      r.headers.add("Content-Type", "application/octet-stream");
      break;
    case CommandAnswer::Kind::Error:
      r.status = 400;
      json_body(nlohmann::json(std::move(answer.error)));
      break;
  }
  return r;
}

struct CommandResponderImpl final : CommandResponder::Impl {
  explicit CommandResponderImpl(std::shared_ptr<PendingRequest> p) : pending(std::move(p)) {}
  // The last copy of the responder went away unanswered. (Built only then,
  // not for every command.)
  ~CommandResponderImpl() override {
    if (!pending->finished()) pending->finish(answer_response(CommandAnswer::failure(kDropped)));
  }
  // The answer is serialized on the answering thread; only the hand-over to
  // WebKit runs on the main thread.
  void answer(CommandAnswer answer) override {
    if (pending->finished()) return;
    pending->finish(answer_response(std::move(answer)));
  }
  std::shared_ptr<PendingRequest> pending;
};

std::string command_name(const std::string& uri) {
  std::string path = raw_uri_path(uri);
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  CharPtr decoded(g_uri_unescape_string(path.c_str(), nullptr));
  return decoded ? decoded.str() : path;
}

bool starts_with_type(std::string_view value, std::string_view type) {
  if (value.size() < type.size()) return false;
  for (std::size_t i = 0; i < type.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(value[i])) != type[i]) return false;
  return value.size() == type.size() || value[type.size()] == ';' || value[type.size()] == ' ';
}

// A command on its way to the handler: its body may still be being read.
struct Arrival {
  explicit Arrival(CommandResponder r) : responder(std::move(r)) {}
  CommandRequest command;
  CommandResponder responder;
  std::string refusal;  // a body that is no JSON: answered with this instead
  bool ready = false;   // main thread
};

// Commands in order of arrival, from every window (main thread only). A
// command goes to the handler only after every earlier one: a long body
// read off the main thread lets no later command overtake its own.
std::deque<std::shared_ptr<Arrival>>& arrivals() {
  // Never destroyed: a read may end during exit.
  static auto* queue = new std::deque<std::shared_ptr<Arrival>>;
  return *queue;
}

// Any thread: reads the rest of the body into the command; a JSON body is
// parsed here too, so neither a long read nor a long parse holds up the main
// loop.
void read_body(RequestBody& body, bool raw, CommandRequest& command, std::string& refusal) {
  if (raw) {
    command.body = body.take_bytes();
    return;
  }
  command.json_text = body.take_text();
  auto parsed = parse_command_body(command.json_text);
  if (!parsed) {
    refusal = "invalid JSON body for command " + command.name + ": " + parsed.error();
    return;
  }
  command.body = std::move(parsed).value();
}

void hand_on(GtkApp& app, CommandRequest command, const CommandResponder& responder) {
  const auto& handler = app.command_handler();
  const std::string name = command.name;
  const bool taken = handler && handler(app, std::move(command), responder);
  if (!taken) responder.error("Command " + name + " not found");
}

void hand_on_ready(GtkApp& app) {
  auto& queue = arrivals();
  while (!queue.empty() && queue.front()->ready) {
    auto arrival = std::move(queue.front());
    queue.pop_front();
    if (!arrival->refusal.empty())
      arrival->responder.error(arrival->refusal);
    else
      hand_on(app, std::move(arrival->command), arrival->responder);
  }
}

}  // namespace

void handle_command_request(GtkApp& app, WebKitURISchemeRequest* request) {
  auto pending = std::make_shared<PendingRequest>(request);
  CommandResponder responder(std::make_shared<CommandResponderImpl>(pending));

  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const std::string name = command_name(uri ? uri : "");

  // The gate: only a window built for the shell's own pages, still open, and
  // only a document of the plenwick origin. A subframe of another origin, or
  // a page that a popup shows, never gets through.
  auto window = app.window_for_view(webkit_uri_scheme_request_get_web_view(request));
  const char* origin = nullptr;
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request))
    origin = soup_message_headers_get_one(headers, "Origin");
  if (!window || !window->is_shell_page() || !window->is_open() || !origin ||
      std::string_view(origin) != kShellOrigin) {
    responder.error("Command " + name + " not allowed by ACL");
    return;
  }

  CommandRequest command;
  command.name = name;
  command.window = window;
  command.headers = read_request_headers(request);
  const auto type = command.headers.find("Content-Type");
  const bool raw = type && starts_with_type(*type, "application/octet-stream");
  auto body = std::make_shared<RequestBody>(request);

  // Most bodies arrive whole with the first read: those of commands with no
  // earlier one still waiting go to the handler at once.
  auto& queue = arrivals();
  if (body->complete() && queue.empty()) {
    std::string refusal;
    read_body(*body, raw, command, refusal);
    body.reset();
    if (!refusal.empty()) return responder.error(refusal);
    return hand_on(app, std::move(command), responder);
  }

  auto arrival = std::make_shared<Arrival>(std::move(responder));
  arrival->command = std::move(command);
  queue.push_back(arrival);
  if (body->complete()) {
    read_body(*body, raw, arrival->command, arrival->refusal);
    arrival->ready = true;
    return hand_on_ready(app);
  }
  // Until the read is posted back, only the reading thread touches the
  // arrival's command; the body's streams go back to the main thread with it
  // (once the loop has ended, they are let go where the post is dropped).
  app.spawn_blocking([&app, body = std::move(body), arrival = std::move(arrival), raw]() mutable {
    read_body(*body, raw, arrival->command, arrival->refusal);
    post_main([&app, body = std::move(body), arrival = std::move(arrival)] {
      arrival->ready = true;
      hand_on_ready(app);
    });
  });
}

}  // namespace platform::gtk
