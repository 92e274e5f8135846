/*
 * Holds one control server run's token and session table, each behind its own mutex so request
 * threads and commands can read and change them. authorizes checks an Authorization header against
 * the token. The session methods keep a map from key to last use, which begin_mcp_session bounds
 * with oldest_session.
 */
#include "control/control.hpp"

#include <sodium.h>


#include "control/http_server.hpp"

namespace control {

ControlServer::ControlServer(std::shared_ptr<HttpServer> listener, std::string token, std::uint16_t port,
                             HandOff hand_off)
    : listener(std::move(listener)), port(port), hand_off(std::move(hand_off)), token_(std::move(token)) {}

ControlServer::~ControlServer() = default;

std::string ControlServer::token() const {
  std::lock_guard lock(token_mutex_);
  return token_;
}

void ControlServer::set_token(std::string token) {
  std::lock_guard lock(token_mutex_);
  token_ = std::move(token);
}

bool ControlServer::authorizes(std::string_view authorization) const {
  constexpr std::string_view kScheme = "Bearer ";
  std::lock_guard lock(token_mutex_);
  if (token_.empty()) return false;
  // The length test rejects a header of the wrong size before any comparison; with a 32-byte
  // token, only a 39-byte header can pass.
  if (authorization.size() != kScheme.size() + token_.size()) return false;
  // Every byte is compared whatever the others hold: the scheme is public,
  // the token is not.
  const bool scheme = authorization.substr(0, kScheme.size()) == kScheme;
  const bool token = sodium_memcmp(authorization.data() + kScheme.size(), token_.data(), token_.size()) == 0;
  // Bitwise & combines the two results without branching on the first.
  return scheme & token;
}

void ControlServer::begin_mcp_session(const std::string& key) {
  std::lock_guard lock(sessions_mutex_);
  // At the cap, the least recently used key is evicted first: with 32 keys, a new one leaves 32
  // after the insert.
  if (sessions_.size() >= kSessionCap) {
    if (auto oldest = oldest_session(sessions_)) sessions_.erase(*oldest);
  }
  sessions_[key] = Clock::now();
}

void ControlServer::ensure_session(const std::string& key) {
  std::lock_guard lock(sessions_mutex_);
  // try_emplace leaves an existing key's time untouched, unlike begin_mcp_session, which resets
  // it.
  sessions_.try_emplace(key, Clock::now());
}

bool ControlServer::has_session(const std::string& key) const {
  std::lock_guard lock(sessions_mutex_);
  return sessions_.count(key) > 0;
}

void ControlServer::touch_session(const std::string& key) {
  std::lock_guard lock(sessions_mutex_);
  auto it = sessions_.find(key);
  if (it != sessions_.end()) it->second = Clock::now();
}

bool ControlServer::end_session(const std::string& key) {
  std::lock_guard lock(sessions_mutex_);
  return sessions_.erase(key) > 0;
}

void ControlServer::clear_sessions() {
  std::lock_guard lock(sessions_mutex_);
  sessions_.clear();
}

std::size_t ControlServer::session_count() const {
  std::lock_guard lock(sessions_mutex_);
  return sessions_.size();
}

std::optional<std::string> oldest_session(
    const std::unordered_map<std::string, ControlServer::Clock::time_point>& sessions) {
  const std::pair<const std::string, ControlServer::Clock::time_point>* oldest = nullptr;
  for (const auto& entry : sessions)
    if (!oldest || entry.second < oldest->second) oldest = &entry;
  if (!oldest) return std::nullopt;
  return oldest->first;
}

}  // namespace control
