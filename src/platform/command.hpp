// The page-to-shell command channel: requests and their responders.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "platform/bytes.hpp"
#include "platform/headers.hpp"

namespace platform {

class App;
class Window;

// One command from a page. Only pages of windows the shell built for its own
// pages, on the plenwick origin, get this far (the channel's gate).
struct CommandRequest {
  std::string name;
  std::shared_ptr<Window> window;  // the calling window; the page cannot choose it
  // Either a JSON value (normally an object of named arguments; no arguments
  // arrive as an empty object) or raw bytes.
  std::variant<nlohmann::json, Bytes> body;
  // The JSON body as the page sent it (empty for raw bodies). A parsed value
  // keeps one member of a name given twice; readers that must refuse such
  // duplicates look here.
  std::string json_text;
  Headers headers;  // the headers the page attached (used with raw bodies)

  bool has_bytes() const { return std::holds_alternative<Bytes>(body); }
  const nlohmann::json* json() const { return std::get_if<nlohmann::json>(&body); }
  Bytes* bytes() { return std::get_if<Bytes>(&body); }
};

// A command's one answer.
struct CommandAnswer {
  enum class Kind { Json, OrderedJson, Bytes, Error };
  Kind kind = Kind::Json;
  nlohmann::json json;  // Json (null included): objects come out with their keys in byte order
  nlohmann::ordered_json ordered;  // OrderedJson: objects keep the order their members were added in
  Bytes bytes;          // Bytes
  std::string error;    // Error: the error text

  static CommandAnswer value(nlohmann::json v) { return {Kind::Json, std::move(v), {}, {}, {}}; }
  static CommandAnswer value(nlohmann::ordered_json v) { return {Kind::OrderedJson, nullptr, std::move(v), {}, {}}; }
  static CommandAnswer null() { return value(nlohmann::json(nullptr)); }
  static CommandAnswer raw(Bytes b) { return {Kind::Bytes, nullptr, {}, std::move(b), {}}; }
  static CommandAnswer failure(std::string text) { return {Kind::Error, nullptr, {}, {}, std::move(text)}; }
};

// Answers one command exactly once. Copyable; may be answered from any thread.
// A second answer is ignored. When the last copy goes away unanswered, the
// page gets an error so it never waits forever.
class CommandResponder {
 public:
  struct Impl {
    virtual ~Impl() = default;
    virtual void answer(CommandAnswer answer) = 0;
  };
  explicit CommandResponder(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  void answer(CommandAnswer a) const { impl_->answer(std::move(a)); }
  void json(nlohmann::json v) const { answer(CommandAnswer::value(std::move(v))); }
  void null() const { answer(CommandAnswer::null()); }
  void bytes(Bytes b) const { answer(CommandAnswer::raw(std::move(b))); }
  void error(std::string text) const { answer(CommandAnswer::failure(std::move(text))); }

 private:
  std::shared_ptr<Impl> impl_;
};

// The one handler of page commands. Called on the main thread. Returns true
// when it took the command (it then answers through the responder, now or
// later); false leaves the request to the platform, which answers
// "Command {} not found".
using CommandHandler = std::function<bool(App&, CommandRequest, CommandResponder)>;

}  // namespace platform
