// A small driver for end-to-end cases of the platform layer. The application
// runs on the main thread; the cases run on a driver thread that hands work to
// the main thread and waits for what pages and windows report. The main
// thread never waits for the driver.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "platform/app.hpp"
#include "platform/builder.hpp"
#include "platform/window.hpp"

namespace pt {

using json = nlohmann::json;
using namespace std::chrono_literals;

// Generous: the machine may be loaded.
constexpr auto kWait = 30s;

inline int& failures() {
  static int n = 0;
  return n;
}

inline void check(bool ok, const std::string& what, const char* file, int line) {
  if (ok) return;
  ++failures();
  std::fprintf(stderr, "%s:%d: FAILED: %s\n", file, line, what.c_str());
  std::fflush(stderr);
}

#define PT_CHECK(cond) ::pt::check(static_cast<bool>(cond), #cond, __FILE__, __LINE__)
#define PT_CHECK_EQ(a, b)                                                                                   \
  do {                                                                                                      \
    const auto& pt_a = (a);                                                                                 \
    const auto& pt_b = (b);                                                                                 \
    ::pt::check(pt_a == pt_b, std::string(#a " == " #b "  (") + ::pt::show(pt_a) + " vs " + ::pt::show(pt_b) + ")", \
                __FILE__, __LINE__);                                                                        \
  } while (0)

template <class T>
std::string show(const T& v) {
  if constexpr (std::is_same_v<T, json>)
    return v.dump();
  else if constexpr (std::is_convertible_v<T, std::string>)
    return std::string(v);
  else if constexpr (std::is_arithmetic_v<T>)
    return std::to_string(v);
  else
    return "?";
}

// Values reported by pages (POST /report) and by handlers, by key.
class Reports {
 public:
  void add(const std::string& key, json value) {
    {
      std::lock_guard lock(m_);
      items_[key].push_back(std::move(value));
    }
    cv_.notify_all();
  }
  // Takes the oldest value of the key, waiting for it.
  std::optional<json> take(const std::string& key, std::chrono::milliseconds timeout = kWait) {
    std::unique_lock lock(m_);
    if (!cv_.wait_for(lock, timeout, [&] { return !items_[key].empty(); })) {
      std::fprintf(stderr, "no report \"%s\" within the time limit\n", key.c_str());
      return std::nullopt;
    }
    json v = std::move(items_[key].front());
    items_[key].pop_front();
    return v;
  }
  std::size_t count(const std::string& key) {
    std::lock_guard lock(m_);
    return items_[key].size();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::map<std::string, std::deque<json>> items_;
};

// Runs fn on the main thread and waits for its result. A loop that has ended
// answers at once: a check fails and the result is a default value.
template <class F>
auto on_main(platform::App& app, F fn) -> std::invoke_result_t<F> {
  using R = std::invoke_result_t<F>;
  auto result = app.run_on_main(std::move(fn));
  if (!result) {
    check(false, "the main thread ran the call (" + result.error() + ")", __FILE__, __LINE__);
    if constexpr (!std::is_void_v<R>) return R{};
    else return;
  }
  if constexpr (!std::is_void_v<R>) return std::move(result).value();
}

// Records a window's events; any thread may wait for one. The record lives
// as long as the window's handler needs it, past the log itself.
class EventLog {
 public:
  void attach(platform::Window& w) {
    w.add_event_handler([s = s_](platform::Window&, const platform::WindowEvent& e) {
      {
        std::lock_guard lock(s->m);
        s->events.push_back(e);
      }
      s->cv.notify_all();
    });
  }
  // Waits until an event matching pred has been recorded (searching from the
  // start, or from the last clear()); returns it.
  std::optional<platform::WindowEvent> wait(const std::function<bool(const platform::WindowEvent&)>& pred,
                                            std::chrono::milliseconds timeout = kWait) {
    std::unique_lock lock(s_->m);
    std::optional<platform::WindowEvent> hit;
    s_->cv.wait_for(lock, timeout, [&] {
      for (const auto& e : s_->events)
        if (pred(e)) {
          hit = e;
          return true;
        }
      return false;
    });
    return hit;
  }
  void clear() {
    std::lock_guard lock(s_->m);
    s_->events.clear();
  }
  std::vector<platform::WindowEvent> all() {
    std::lock_guard lock(s_->m);
    return s_->events;
  }

 private:
  struct State {
    std::mutex m;
    std::condition_variable cv;
    std::vector<platform::WindowEvent> events;
  };
  std::shared_ptr<State> s_ = std::make_shared<State>();
};

inline bool is(const platform::WindowEvent& e, platform::WindowEvent::Kind k) { return e.kind == k; }

// Waits until pred() (run on the main thread) holds.
inline bool eventually(platform::App& app, const std::function<bool()>& pred, std::chrono::milliseconds timeout = kWait) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (on_main(app, pred)) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

}  // namespace pt
