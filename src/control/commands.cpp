/*
 * Implements the hub-only commands that start, stop, inspect and re-key the local control server,
 * plus the shutdown run when the event loop ends. Each command first passes windows::require_hub,
 * then works under Control::server_mutex on the one running ControlServer. control_start binds an
 * HttpServer on the first free port, reuses or creates the shared token and records the listener
 * weakly. control_end, reached through ControlPlugin::on_exit, blocks further hand-offs and stops
 * the server. It then answers each waiting hand-off with no answer and waits for the listeners'
 * threads.
 */
#include "control/commands.hpp"

#include <algorithm>
#include <cstdlib>
#include <unordered_map>
#include <vector>
#include <memory>
#include <utility>

#include "control/http_server.hpp"
#include "control/random.hpp"
#include "control/requests.hpp"
#include "windows/suite.hpp"

namespace control {

using Json = nlohmann::json;

Json control_server_info(const ControlServer& server) {
  Json info = Json::object();
  info["port"] = server.port;
  info["running"] = true;
  info["token"] = server.token();
  info["url"] = "http://127.0.0.1:" + std::to_string(server.port) + "/mcp";
  return info;
}

platform::Result<Json> control_start(Control& control, bool suite, std::string_view caller, HandOff hand_off) {
  if (auto gate = windows::require_hub(suite, caller); !gate) return std::move(gate).take_error();

  std::lock_guard server_lock(control.server_mutex);
  // A second start while running returns the same info, with port and token unchanged.
  if (control.server) return control_server_info(*control.server);

  if (auto bound = connection_bound(); !bound) return std::move(bound).take_error();
  std::shared_ptr<HttpServer> listener;
  // Ports are tried in order and the first that binds wins: if 47615 and 47616 are taken, the
  // server listens on 47617.
  for (std::uint32_t port = kFirstPort; port < kFirstPort + kPortCount; ++port) {
    auto bound = HttpServer::listen(static_cast<std::uint16_t>(port));
    if (bound) {
      listener = std::move(bound).value();
      break;
    }
  }
  if (!listener) return platform::fail("no free port near 47615");

  std::string token;
  {
    std::lock_guard token_lock(control.token_mutex);
    // The token outlives stops: a restart reuses the one from an earlier run or from
    // control_new_token.
    if (!control.token) control.token = new_control_token();
    token = *control.token;
  }

  auto server = std::make_shared<ControlServer>(listener, std::move(token), listener->port(), std::move(hand_off));
  if (auto served = accept_control_requests(server); !served) return std::move(served).take_error();
  // Expired entries are pruned on each start, so the list keeps only servers still held somewhere
  // plus the new one.
  control.listeners.erase(std::remove_if(control.listeners.begin(), control.listeners.end(),
                                         [](const std::weak_ptr<HttpServer>& l) { return l.expired(); }),
                          control.listeners.end());
  control.listeners.push_back(listener);
  Json info = control_server_info(*server);
  control.server = std::move(server);
  return info;
}

namespace {

void stop_server(Control& control) {
  std::shared_ptr<ControlServer> stopped;
  {
    std::lock_guard server_lock(control.server_mutex);
    stopped = std::move(control.server);
    control.server = nullptr;
    if (stopped) {
      // This is done under the lock, so a start that follows finds no server, and old session keys
      // no longer match.
      if (stopped->listener) stopped->listener->unblock();
      stopped->clear_sessions();
    }
  }
  // Let go outside the lock: when this was the last reference, the HTTP
  // server waits here for answers still being written.
  stopped.reset();
}

class ControlPlugin final : public platform::Plugin {
 public:
  std::string name() const override { return "control"; }
  platform::Status init(platform::App&) override { return platform::ok(); }
  void on_exit(platform::App& app) override {
    // try_state allows for an App where no Control was registered, in which case there is nothing
    // to end.
    if (auto* control = app.try_state<Control>()) control_end(*control);
  }
};

}  // namespace

platform::Status control_stop(Control& control, bool suite, std::string_view caller) {
  if (auto gate = windows::require_hub(suite, caller); !gate) return gate;
  stop_server(control);
  return platform::ok();
}

void control_end(Control& control) {
  {
    // The exclusive lock waits until no hand-off holds it shared; once app_ended is set,
    // ask_hub_page answers at once with no answer.
    std::unique_lock gate(control.app_mutex);  // waits for hand-offs using the application
    control.app_ended = true;
  }
  // Held here, so no server is let go of (and waited for) before its answers
  // are out.
  std::vector<std::shared_ptr<HttpServer>> listeners;
  {
    std::lock_guard server_lock(control.server_mutex);
    for (const auto& weak : control.listeners)
      if (auto l = weak.lock()) listeners.push_back(std::move(l));
    control.listeners.clear();
  }
  stop_server(control);
  std::unordered_map<std::uint64_t, HandOffDone> waiting;
  {
    std::lock_guard lock(control.pending_mutex);
    waiting.swap(control.pending);
  }
  // The callbacks run with no lock held, since pending_mutex must not be held together with any
  // other control lock.
  for (auto& [id, done] : waiting)
    if (done) done(HubAnswer::none());
  waiting.clear();
  // Nothing a server's thread reads may go before the thread: they end here,
  // before the program's exit handlers run.
  for (auto& listener : listeners) listener->finish(kEndWait);
}

std::shared_ptr<platform::Plugin> control_plugin() { return std::make_shared<ControlPlugin>(); }

platform::Result<Json> control_server(Control& control, bool suite, std::string_view caller) {
  if (auto gate = windows::require_hub(suite, caller); !gate) return std::move(gate).take_error();
  std::lock_guard server_lock(control.server_mutex);
  if (control.server) return control_server_info(*control.server);
  return Json{{"running", false}};
}

platform::Result<std::string> control_new_token(Control& control, bool suite, std::string_view caller) {
  if (auto gate = windows::require_hub(suite, caller); !gate) return std::move(gate).take_error();
  std::string token = new_control_token();
  {
    std::lock_guard token_lock(control.token_mutex);
    // The token lock is released before the server lock is taken, so the two are never held
    // together here.
    control.token = token;
  }
  std::lock_guard server_lock(control.server_mutex);
  if (control.server) {
    control.server->set_token(token);
    // Each session key is dropped along with the old token.
    control.server->clear_sessions();
  }
  return token;
}

platform::Result<bool> control_drop_session(Control& control, bool suite, std::string_view caller,
                                            const std::string& key) {
  if (auto gate = windows::require_hub(suite, caller); !gate) return std::move(gate).take_error();
  std::lock_guard server_lock(control.server_mutex);
  if (!control.server) return false;
  // False both when no server runs and when the key is unknown.
  return control.server->end_session(key);
}

}  // namespace control
