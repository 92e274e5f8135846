// The local control server's shared records: `Control`, registered once by
// the setup hook and kept until exit, and `ControlServer`, one per run of the
// server.
//
// Lock order. The control commands run on the main thread and hold
// `Control::server_mutex` while they take `Control::token_mutex`,
// `ControlServer`'s token lock or its sessions lock, one at a time and never
// the other way round; pn_control_new_token takes `Control::token_mutex` alone
// before the server lock. Request threads take the server's token and
// sessions locks one at a time, each for one look-up or change, and never
// `Control::server_mutex`. `Control::pending_mutex` is never held together
// with any other lock of the control server. `Control::app_mutex` is taken
// before `Control::pending_mutex`, never after it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

namespace control {

class HttpServer;

// What came back from the hub page for one hand-off.
struct HubAnswer {
  enum class Kind {
    Answer,  // the page's answer, in `value`
    Null,    // the page answered null
    None,    // no answer came: no window `main`, the script did not run, or the wait ran out
  };
  Kind kind = Kind::None;
  nlohmann::json value;

  static HubAnswer answer(nlohmann::json v) { return {Kind::Answer, std::move(v)}; }
  static HubAnswer null() { return {Kind::Null, nullptr}; }
  static HubAnswer none() { return {Kind::None, nullptr}; }
};

// How long a hand-off waits for the page.
inline constexpr auto kAnswerWait = std::chrono::seconds(120);

// Takes the answer of one hand-off. Called at most once, on any thread.
using HandOffDone = std::function<void(HubAnswer)>;
// Gives a hand-off up (its client has gone, or the wait ran out): `done` is
// not called any more, and an answer that still comes is dropped. Any
// thread; doing nothing once `done` was called.
using HandOffCancel = std::function<void()>;
// Hands one checked JSON-RPC message with its session key to the hub page;
// `done` gets the answer. Does not block and holds no thread while the page
// takes its time: `done` may run before it returns (no window `main`).
using HandOff =
    std::function<HandOffCancel(const nlohmann::json& message, const std::string& session_key, HandOffDone done)>;

class Control {
 public:
  // The bearer token: none until the first successful start or the first new
  // token. Memory only: never written anywhere.
  std::mutex token_mutex;
  std::optional<std::string> token;

  // The running server; none while stopped.
  std::mutex server_mutex;
  std::shared_ptr<class ControlServer> server;

  // Requests waiting for the hub page, by request id: where each one's answer
  // goes.
  std::mutex pending_mutex;
  std::unordered_map<std::uint64_t, HandOffDone> pending;

  // Source of request ids: the first hand-off of a run gets 1.
  std::atomic<std::uint64_t> next_request{0};

  // Set once the event loop has ended (control_end). A hand-off uses the
  // application only while it holds this shared and finds it unset, so none
  // reaches an application that is being taken down.
  std::shared_mutex app_mutex;
  bool app_ended = false;

  // Every HTTP server started (under `server_mutex`), so the end of the
  // event loop can end their threads, also of servers that were stopped but
  // still answer requests.
  std::vector<std::weak_ptr<HttpServer>> listeners;
};

// One run of the control server. Held by `Control::server` and by each
// request being handled; it ends, with its HTTP server, when the last of
// them lets go.
class ControlServer {
 public:
  using Clock = std::chrono::steady_clock;

  ControlServer(std::shared_ptr<HttpServer> listener, std::string token, std::uint16_t port, HandOff hand_off);
  ~ControlServer();
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  // Listens on 127.0.0.1 at `port`; null only in tests that feed requests
  // to the handler themselves.
  const std::shared_ptr<HttpServer> listener;
  const std::uint16_t port;
  const HandOff hand_off;

  // ---- The token requests are checked against --------------------------------
  std::string token() const;
  void set_token(std::string token);
  // "Bearer " and the current token, compared without an early exit over the
  // token's bytes. An empty token matches nothing.
  bool authorizes(std::string_view authorization) const;

  // ---- Sessions: key -> instant of last use -----------------------------------
  // Makes room (at 32 or more entries, the entry with the earliest last use
  // goes) and inserts a new key, now.
  void begin_mcp_session(const std::string& key);
  // Inserts the key, now, unless it is there already.
  void ensure_session(const std::string& key);
  bool has_session(const std::string& key) const;
  // Refreshes the last use of a key that is still there.
  void touch_session(const std::string& key);
  // True when the key was there.
  bool end_session(const std::string& key);
  void clear_sessions();
  std::size_t session_count() const;

 private:
  mutable std::mutex token_mutex_;
  std::string token_;
  mutable std::mutex sessions_mutex_;
  std::unordered_map<std::string, Clock::time_point> sessions_;
};

// The most sessions the table keeps when an MCP client initializes.
inline constexpr std::size_t kSessionCap = 32;

// The key with the earliest last use (the first met of equals), or none.
std::optional<std::string> oldest_session(const std::unordered_map<std::string, ControlServer::Clock::time_point>& sessions);

}  // namespace control
