#include "control/control.hpp"

#include <sodium.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <thread>

#include "control/http_server.hpp"

namespace control {

ControlServer::ControlServer(std::shared_ptr<HttpServer> listener, std::string token, std::uint16_t port,
                             HandOff hand_off, StartThread start_thread)
    : listener(std::move(listener)),
      port(port),
      hand_off(std::move(hand_off)),
      start_thread(start_thread ? std::move(start_thread) : StartThread(start_hand_off_thread)),
      token_(std::move(token)) {}

ControlServer::~ControlServer() = default;

namespace {

// Threads for hand-offs: each job runs on a thread of its own, at once; a
// thread that finished its job waits a while for the next before it ends, so
// a steady stream of requests does not pay for a new thread each (a new
// thread is slow to be first scheduled on a busy machine).
class HandOffThreads {
 public:
  void run(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      if (idle_ > 0) {
        --idle_;  // that thread is taken, even before it wakes
        jobs_.push_back(std::move(job));
        ready_.notify_one();
        return;
      }
    }
    std::thread([this, job = std::move(job)]() mutable { work(std::move(job)); }).detach();
  }

 private:
  static constexpr auto kKeep = std::chrono::seconds(30);

  void work(std::function<void()> job) {
    for (;;) {
      job();
      job = nullptr;
      std::unique_lock lock(mutex_);
      ++idle_;
      if (!ready_.wait_for(lock, kKeep, [&] { return !jobs_.empty(); })) {
        --idle_;
        return;
      }
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  std::size_t idle_ = 0;  // waiting threads not yet given a job
};

}  // namespace

void start_hand_off_thread(std::function<void()> body) {
  static HandOffThreads* const threads = new HandOffThreads;  // never destroyed: its threads may outlive exit
  threads->run(std::move(body));
}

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
  if (authorization.size() != kScheme.size() + token_.size()) return false;
  // Every byte is compared whatever the others hold: the scheme is public,
  // the token is not.
  const bool scheme = authorization.substr(0, kScheme.size()) == kScheme;
  const bool token = sodium_memcmp(authorization.data() + kScheme.size(), token_.data(), token_.size()) == 0;
  return scheme & token;
}

void ControlServer::begin_mcp_session(const std::string& key) {
  std::lock_guard lock(sessions_mutex_);
  if (sessions_.size() >= kSessionCap) {
    if (auto oldest = oldest_session(sessions_)) sessions_.erase(*oldest);
  }
  sessions_[key] = Clock::now();
}

void ControlServer::ensure_session(const std::string& key) {
  std::lock_guard lock(sessions_mutex_);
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
