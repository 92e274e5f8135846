// The application: event loop, main-thread posting, windows by label,
// monitors, shared state records by type and the task run time.
#pragma once

#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "platform/context.hpp"
#include "platform/geometry.hpp"
#include "platform/result.hpp"
#include "platform/window.hpp"

namespace platform {

class CredentialStore;
class Dialogs;
class Opener;
class Plugin;

class App {
 public:
  virtual ~App() = default;

  // ---- Threads ------------------------------------------------------------
  // Any thread: runs fn on the main thread, in order of posting. The loop owns
  // the closure and destroys it after it ran. Once the event loop has ended
  // nothing posted runs: fn, and whatever was still queued, is destroyed at
  // once, and post returns false. A caller that waits for fn should let fn
  // own its promise, so the wait ends when fn is dropped (run_on_main does).
  virtual bool post(std::function<void()> fn) = 0;
  // Any thread.
  virtual bool on_main_thread() const = 0;

  // Any thread: runs fn on the main thread and waits for its result (on the
  // main thread, runs it at once). Fails, without waiting any longer, when
  // the event loop has ended or ends before fn ran.
  template <class F>
  auto run_on_main(F fn) -> std::conditional_t<std::is_void_v<std::invoke_result_t<F>>, Status,
                                               Result<std::invoke_result_t<F>>> {
    using R = std::invoke_result_t<F>;
    if (on_main_thread()) {
      if constexpr (std::is_void_v<R>) {
        fn();
        return ok();
      } else {
        return fn();
      }
    }
    // The promise belongs to the closure alone: when the loop drops the
    // closure, the promise breaks and the wait below ends.
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    post([fn = std::move(fn), promise = std::move(promise)]() mutable {
      if constexpr (std::is_void_v<R>) {
        fn();
        promise->set_value();
      } else {
        promise->set_value(fn());
      }
    });
    try {
      if constexpr (std::is_void_v<R>) {
        future.get();
        return ok();
      } else {
        return future.get();
      }
    } catch (const std::future_error&) {
      return fail("the application has ended");
    }
  }

  // Any thread: the task run time. spawn() runs fn on a worker; spawn_blocking()
  // on the separate blocking pool.
  virtual void spawn(std::function<void()> fn) = 0;
  virtual void spawn_blocking(std::function<void()> fn) = 0;

  // From a worker (never from the main thread): runs fn on the blocking pool
  // and waits for its result. The blocking pool never waits for workers, so
  // this cannot deadlock.
  template <class F>
  std::invoke_result_t<F> blocking(F fn) {
    using R = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
    auto fut = task->get_future();
    spawn_blocking([task] { (*task)(); });
    return fut.get();
  }

  // ---- Shared state records, looked up by type (any thread) ---------------
  template <class T>
  void manage(std::shared_ptr<T> record) {
    std::lock_guard lock(records_mutex_);
    auto [it, inserted] = records_.emplace(std::type_index(typeid(T)), std::move(record));
    if (!inserted) std::abort();  // each type is registered once
  }
  // A record that was never registered is a broken invariant.
  template <class T>
  T& state() {
    T* r = try_state<T>();
    if (!r) std::abort();
    return *r;
  }
  template <class T>
  T* try_state() {
    std::lock_guard lock(records_mutex_);
    auto it = records_.find(std::type_index(typeid(T)));
    return it == records_.end() ? nullptr : static_cast<T*>(it->second.get());
  }
  template <class T>
  std::shared_ptr<T> shared_state() {
    std::lock_guard lock(records_mutex_);
    auto it = records_.find(std::type_index(typeid(T)));
    return it == records_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

  // ---- Windows (main thread) -------------------------------------------------
  virtual Result<std::shared_ptr<Window>> build_window(WindowDesc desc) = 0;
  // Any thread. The open window of that label, or nullptr.
  virtual std::shared_ptr<Window> window(std::string_view label) = 0;
  // Any thread. Every open window, in order of creation.
  virtual std::vector<std::shared_ptr<Window>> windows() = 0;
  virtual std::vector<Monitor> monitors() = 0;
  virtual std::optional<Monitor> primary_monitor() = 0;

  // ---- Context and places (any thread) --------------------------------------
  virtual const Context& context() const = 0;
  // The program's folder (the folder of /proc/self/exe), or none.
  virtual std::optional<std::filesystem::path> resource_dir() const = 0;
  // $XDG_CONFIG_HOME/{identifier}, else $HOME/.config/{identifier}, or none.
  virtual std::optional<std::filesystem::path> app_config_dir() const = 0;
  // The program's command-line arguments, the program path first.
  virtual const std::vector<std::string>& args() const = 0;

  // ---- Plugins (any thread) ---------------------------------------------------
  virtual Opener& opener() = 0;
  virtual Dialogs& dialogs() = 0;
  // The system's secret store (the Secret Service); its calls block, so
  // never on the main thread.
  virtual CredentialStore& credentials() = 0;
  virtual const std::vector<std::shared_ptr<Plugin>>& plugins() const = 0;
  // The registered plugin of type P, or nullptr.
  template <class P>
  P* plugin() const {
    for (const auto& p : plugins())
      if (auto* hit = dynamic_cast<P*>(p.get())) return hit;
    return nullptr;
  }

 private:
  std::mutex records_mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> records_;
};

// A platform plugin. Plugins initialize in registration order when the
// application is built, before the setup hook; they see every window once it
// is ready and hear when the event loop ends.
class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string name() const = 0;
  // Main thread, before the event loop. A failure stops the start.
  virtual Status init(App& app) = 0;
  // Main thread: a window was built and is about to be shown.
  virtual void on_window_ready(App& /*app*/, Window& /*window*/) {}
  // Main thread: the event loop has ended (the last window closed).
  virtual void on_exit(App& /*app*/) {}
};

using SetupHook = std::function<Status(App&)>;

}  // namespace platform
