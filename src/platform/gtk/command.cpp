// The command channel: page requests on the "pnipc" scheme, sent by the
// platform's invoke script (invoke.js), and their answers.
//
// Wire format. Request: POST pnipc://localhost/{percent-encoded name}, the
// body JSON (application/json) or raw bytes (application/octet-stream), plus
// the page's own headers. Answer: 200 with a JSON body (the value), 200 with
// an octet-stream body (bytes), or 400 with a JSON string body (the error
// text). Every answer allows the plenwick origin to read it.
#include <nlohmann/json.hpp>

#include <memory>
#include <string>

#include "platform/command.hpp"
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

  SchemeRequest raw = read_scheme_request(request);
  CommandRequest command;
  command.name = name;
  command.window = window;
  command.headers = std::move(raw.headers);
  const auto type = command.headers.find("Content-Type");
  if (type && starts_with_type(*type, "application/octet-stream")) {
    command.body = std::move(raw.body);
  } else {
    command.json_text.assign(raw.body.begin(), raw.body.end());
    raw.body = Bytes();
    try {
      command.body = nlohmann::json::parse(command.json_text);
    } catch (const nlohmann::json::exception& e) {
      responder.error("invalid JSON body for command " + name + ": " + e.what());
      return;
    }
  }

  const auto& handler = app.command_handler();
  const bool taken = handler && handler(app, std::move(command), responder);
  if (!taken) responder.error("Command " + name + " not found");
}

}  // namespace platform::gtk
