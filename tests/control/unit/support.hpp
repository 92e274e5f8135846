// In-process support for the control server's tests: a request fed straight
// to the chain of checks, its recorded answer, and a scripted hub.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "control/control.hpp"
#include "control/http_server.hpp"

namespace control_test {

using Json = nlohmann::json;

inline const std::string kToken = "tok-tok-tok-tok-tok-tok-tok-tok-tok-tok-tok";  // 43 characters
inline constexpr std::uint16_t kPort = 47615;

// An exchange whose answer the test reads.
class RecordingExchange : public control::HttpExchange {
 public:
  explicit RecordingExchange(control::HttpRequest request) : request_(std::move(request)) {}
  control::HttpRequest& request() override { return request_; }
  void respond(control::HttpResponse response) override {
    std::lock_guard lock(mutex_);
    ++answers;
    if (answers == 1) promise_.set_value(std::move(response));
  }
  // Waits for the answer (the hand-off may run on a thread of its own).
  control::HttpResponse answer(std::chrono::milliseconds wait = std::chrono::seconds(10)) {
    if (future_.wait_for(wait) != std::future_status::ready) return control::HttpResponse{0, {}, std::nullopt};
    return future_.get();
  }
  int answers = 0;

 private:
  control::HttpRequest request_;
  std::mutex mutex_;
  std::promise<control::HttpResponse> promise_;
  std::future<control::HttpResponse> future_ = promise_.get_future();
};

// The hub as a script: records what reached it and answers with `answer`.
struct ScriptedHub {
  struct Seen {
    Json message;
    std::string key;
  };
  std::mutex mutex;
  std::vector<Seen> seen;
  std::function<control::HubAnswer(const Json&, const std::string&)> answer = [](const Json& m, const std::string&) {
    return control::HubAnswer::answer({{"jsonrpc", "2.0"}, {"id", m.value("id", Json(nullptr))}, {"result", "ok"}});
  };

  // Answers at once, before the hand-off returns.
  control::HandOff hand_off() {
    return [this](const Json& message, const std::string& key, control::HandOffDone done) {
      {
        std::lock_guard lock(mutex);
        seen.push_back({message, key});
      }
      done(answer(message, key));
      return control::HandOffCancel([] {});
    };
  }
  std::size_t reached() {
    std::lock_guard lock(mutex);
    return seen.size();
  }
};

// A request as the HTTP layer hands it over: POST /control with the right
// Host, token and content type, unless changed.
struct Request {
  control::HttpRequest http;

  explicit Request(std::string method = "POST", std::string target = "/control") {
    http.method = std::move(method);
    http.target = std::move(target);
    http.version = 11;
    headers = {{"Host", "127.0.0.1:47615"}, {"Authorization", "Bearer " + kToken}, {"Content-Type", "application/json"}};
  }
  Request& set(const std::string& name, std::optional<std::string> value) {
    for (auto it = headers.begin(); it != headers.end();) {
      if (it->first == name) it = headers.erase(it);
      else ++it;
    }
    if (value) headers.emplace_back(name, *value);
    return *this;
  }
  Request& body(std::string text) {
    http.body = std::move(text);
    return *this;
  }
  Request& message(const Json& m) { return body(m.dump()); }
  control::HttpRequest build() const {
    control::HttpRequest out = http;
    out.headers = {};
    for (const auto& [n, v] : headers) out.headers.add(n, v);
    return out;
  }
  std::vector<std::pair<std::string, std::string>> headers;
};

// A server without a listener (the tests hand requests to the chain
// themselves).
inline std::shared_ptr<control::ControlServer> make_server(ScriptedHub& hub, std::string token = kToken) {
  return std::make_shared<control::ControlServer>(nullptr, std::move(token), kPort, hub.hand_off());
}

inline std::optional<std::string> header(const control::HttpResponse& r, const std::string& name) {
  for (const auto& [n, v] : r.headers)
    if (n == name) return v;
  return std::nullopt;
}

inline Json body_json(const control::HttpResponse& r) {
  return r.body ? Json::parse(*r.body) : Json();
}

// The request id and the message text of a hand-off script.
inline std::pair<std::uint64_t, std::string> parse_hand_off(const std::string& script) {
  const std::string call = "__pnDesktopControl(";
  const auto at = script.find(call);  // the call (the test of the hook before it has no parenthesis)
  if (at == std::string::npos) return {0, {}};
  const auto comma = script.find(',', at);
  const std::uint64_t id = std::stoull(script.substr(at + call.size(), comma - at - call.size()));
  const std::string open = ",JSON.parse(", close = "),{id:";
  const auto from = script.find(open, at) + open.size();
  const auto to = script.find(close, from);
  return {id, Json::parse(script.substr(from, to - from)).get<std::string>()};
}

// Only letters, digits and the given extra characters, `length` of them.
inline bool made_of(const std::string& text, std::size_t length, const std::string& alphabet) {
  if (text.size() != length) return false;
  for (char c : text)
    if (alphabet.find(c) == std::string::npos) return false;
  return true;
}

inline Json rpc_error(Json id, int code, const std::string& message) {
  return {{"error", {{"code", code}, {"message", message}}}, {"id", std::move(id)}, {"jsonrpc", "2.0"}};
}

}  // namespace control_test
