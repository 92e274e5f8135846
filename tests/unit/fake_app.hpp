// A platform::App for unit tests: no windows, no event loop. post() runs at
// once on the caller's thread; spawn and spawn_blocking run on plain threads.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "platform/app.hpp"
#include "platform/credentials.hpp"
#include "platform/dialogs.hpp"
#include "platform/opener.hpp"

namespace testing_support {

// A fresh folder under the system's temporary folder, removed with all it
// holds at the end of the scope.
struct TempDir {
  // mkdtemp rewrites the six X of the pattern in place, which is why the writable buffer from
  // pattern.data() is passed. With the defaults the folder is named pn-test- plus six characters,
  // under the system temporary folder.
  explicit TempDir(const char* tag = "pn-test", const std::filesystem::path& in = std::filesystem::temp_directory_path()) {
    std::string pattern = (in / (std::string(tag) + "-XXXXXX")).string();
    path = ::mkdtemp(pattern.data());
  }
  // Uses the error_code overload so a failure to remove never throws from a destructor.
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  // Copies are deleted because each copy would remove the same folder when destroyed.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  // Joins a name to the folder and returns a string, ready for APIs that take std::string.
  std::string operator/(const std::string& name) const { return (path / name).string(); }
  std::filesystem::path path;
};

// A window that does nothing and answers every query with a harmless value.
// Tests derive from it and override what they look at.
class StubWindow : public platform::Window {
 public:
  // Every query succeeds. The window is visible, focused and decorated; it is not fullscreen,
  // maximized or minimized. Scale is 1.0, sizes and position are zero, and there is no current
  // monitor. Every change succeeds and changes nothing.
  explicit StubWindow(std::string label = "main") : label_(std::move(label)) {}
  const std::string& label() const override { return label_; }
  bool is_open() const override { return true; }
  void eval(std::string) override {}
  void add_event_handler(platform::WindowEventHandler) override {}
  platform::Result<std::string> title() const override { return std::string(); }
  platform::Status set_title(const std::string&) override { return platform::ok(); }
  platform::Result<bool> is_fullscreen() const override { return false; }
  platform::Status set_fullscreen(bool) override { return platform::ok(); }
  platform::Result<bool> is_maximized() const override { return false; }
  platform::Status maximize() override { return platform::ok(); }
  platform::Status unmaximize() override { return platform::ok(); }
  platform::Result<bool> is_minimized() const override { return false; }
  platform::Status unminimize() override { return platform::ok(); }
  platform::Result<bool> is_visible() const override { return true; }
  platform::Status show() override { return platform::ok(); }
  platform::Result<bool> is_decorated() const override { return true; }
  platform::Status set_decorated(bool) override { return platform::ok(); }
  platform::Result<bool> is_focused() const override { return true; }
  platform::Status focus() override { return platform::ok(); }
  platform::Result<double> scale_factor() const override { return 1.0; }
  platform::Result<platform::Size> inner_size() const override { return platform::Size{}; }
  platform::Result<platform::Size> outer_size() const override { return platform::Size{}; }
  platform::Result<platform::Position> outer_position() const override { return platform::Position{}; }
  platform::Status set_inner_size(platform::Size) override { return platform::ok(); }
  platform::Status set_outer_size(platform::Size) override { return platform::ok(); }
  platform::Status set_outer_position(platform::Position) override { return platform::ok(); }
  platform::Result<std::optional<platform::Monitor>> current_monitor() const override {
    return std::optional<platform::Monitor>();
  }
  void close() override {}
  void* native_handle() const override { return nullptr; }

 private:
  std::string label_;
};

class NullOpener : public platform::Opener {
 public:
  // Records each URL in call order and reports success; nothing is opened.
  platform::Status open_url(const std::string& url) override {
    opened.push_back(url);
    return platform::ok();
  }
  std::vector<std::string> opened;
};

// Secrets kept in memory, by service and username.
class MemoryCredentials : public platform::CredentialStore {
 public:
  // A missing item is a successful lookup of an empty optional, not an error. The mutex serialises
  // lookups, stores and clears made from different threads.
  platform::Result<std::optional<std::string>> lookup(const std::string& service,
                                                      const std::string& username) override {
    std::lock_guard lock(mutex_);
    auto it = items_.find({service, username});
    if (it == items_.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  // The unnamed third argument is dropped; only service, username and secret are kept. Storing
  // again under the same pair replaces the secret.
  platform::Status store(const std::string& service, const std::string& username, const std::string&,
                         const std::string& secret) override {
    std::lock_guard lock(mutex_);
    items_[{service, username}] = secret;
    return platform::ok();
  }
  // Clearing an item that is not there still succeeds.
  platform::Status clear(const std::string& service, const std::string& username) override {
    std::lock_guard lock(mutex_);
    items_.erase({service, username});
    return platform::ok();
  }

 private:
  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> items_;
};

class FakeApp : public platform::App {
 public:
  explicit FakeApp(std::shared_ptr<platform::Dialogs> dialogs = nullptr) : dialogs_(std::move(dialogs)) {}

  // Runs the function at once on the calling thread. Work posted from a spawned thread therefore
  // runs on that spawned thread, while on_main_thread says true regardless.
  bool post(std::function<void()> fn) override {
    fn();
    return true;
  }
  bool on_main_thread() const override { return true; }
  // Both start a detached thread that nothing joins. A test must wait for its own signal, such as
  // an answered future, before anything the task uses goes away.
  void spawn(std::function<void()> fn) override { std::thread(std::move(fn)).detach(); }
  void spawn_blocking(std::function<void()> fn) override { std::thread(std::move(fn)).detach(); }

  // Window creation always fails, so code that builds windows takes its failure path.
  platform::Result<std::shared_ptr<platform::Window>> build_window(platform::WindowDesc) override {
    return platform::fail("no windows in unit tests");
  }
  // Searches the windows given to add_window and returns the first with the label, or null.
  std::shared_ptr<platform::Window> window(std::string_view label) override {
    for (auto& w : windows_)
      if (w->label() == label) return w;
    return nullptr;
  }
  std::vector<std::shared_ptr<platform::Window>> windows() override { return windows_; }
  std::vector<platform::Monitor> monitors() override { return {}; }
  std::optional<platform::Monitor> primary_monitor() override { return std::nullopt; }
  const platform::Context& context() const override { return context_; }
  std::optional<std::filesystem::path> resource_dir() const override { return std::nullopt; }
  std::optional<std::filesystem::path> app_config_dir() const override { return config_dir; }
  const std::vector<std::string>& args() const override { return args_; }
  platform::Opener& opener() override { return opener_; }
  // Dereferences the Dialogs given to the constructor. The default constructor stores none, so
  // only tests that pass one may call this.
  platform::Dialogs& dialogs() override { return *dialogs_; }
  platform::CredentialStore& credentials() override { return credentials_; }
  const std::vector<std::shared_ptr<platform::Plugin>>& plugins() const override { return plugins_; }

  void add_window(std::shared_ptr<platform::Window> w) { windows_.push_back(std::move(w)); }
  void add_plugin(std::shared_ptr<platform::Plugin> p) { plugins_.push_back(std::move(p)); }

  // Public so a test can point it at a TempDir; empty by default.
  std::optional<std::filesystem::path> config_dir;
  NullOpener opener_;
  MemoryCredentials credentials_;

 private:
  std::shared_ptr<platform::Dialogs> dialogs_;
  platform::Context context_;
  std::vector<std::string> args_;
  std::vector<std::shared_ptr<platform::Window>> windows_;
  std::vector<std::shared_ptr<platform::Plugin>> plugins_;
};

// Answers dialogs from a queue and records what each was asked.
class ScriptedDialogs : public platform::Dialogs {
 public:
  struct Asked {
    std::string kind;
    platform::FileDialog dialog;
  };
  std::vector<std::optional<std::vector<std::string>>> answers;  // taken in order
  // Every file dialog shown, in order, including those left unanswered.
  std::vector<Asked> asked;

  // The single-path dialogs share the queue with pick_files and return the first path of the next
  // answer. An empty list or an empty queue reads as cancelled.
  std::optional<std::string> pick_file(const platform::FileDialog& d) override { return one("pick_file", d); }
  std::optional<std::vector<std::string>> pick_files(const platform::FileDialog& d) override {
    return next("pick_files", d);
  }
  std::optional<std::string> pick_folder(const platform::FileDialog& d) override { return one("pick_folder", d); }
  std::optional<std::string> save_file(const platform::FileDialog& d) override { return one("save_file", d); }

  // Message dialogs are answered at once, on the caller's thread, from their
  // own queue (none left: declined).
  std::vector<bool> message_answers;
  std::vector<platform::MessageDialog> messages;
  // The answer is taken under the lock, but done is called after the lock is released. A callback
  // that shows another message therefore does not deadlock on the non-recursive mutex.
  void show_message(const platform::MessageDialog& d, platform::MessageAnswer done) override {
    bool accepted = false;
    {
      std::lock_guard lock(mutex_);
      messages.push_back(d);
      if (!message_answers.empty()) {
        accepted = message_answers.front();
        message_answers.erase(message_answers.begin());
      }
    }
    if (done) done(accepted);
  }

 private:
  // Records the question before looking at the queue, so asked also lists dialogs that got no
  // answer. Answers are taken from the front.
  std::optional<std::vector<std::string>> next(const char* kind, const platform::FileDialog& d) {
    std::lock_guard lock(mutex_);
    asked.push_back({kind, d});
    if (answers.empty()) return std::nullopt;
    auto a = answers.front();
    answers.erase(answers.begin());
    return a;
  }
  std::optional<std::string> one(const char* kind, const platform::FileDialog& d) {
    auto a = next(kind, d);
    if (!a || a->empty()) return std::nullopt;
    return a->front();
  }
  // One lock for both answer queues and both records of what was asked.
  std::mutex mutex_;
};

}  // namespace testing_support
