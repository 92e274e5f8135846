// The GTK application: one GMainLoop on the main thread, one WebKitWebContext
// shared by every webview, the task run time and the registry of windows.
#pragma once

#include <webkit2/webkit2.h>

#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/app.hpp"
#include "platform/builder.hpp"

namespace platform::gtk {

class WebWindow;

// A GDK monitor's full rectangle in physical pixels (logical times scale).
Monitor monitor_info(GdkMonitor* monitor);

class GtkApp final : public App {
 public:
  GtkApp(Builder::Parts parts, Context context, int argc, char** argv);
  ~GtkApp() override;
  GtkApp(const GtkApp&) = delete;
  GtkApp& operator=(const GtkApp&) = delete;

  // Main thread, once: initializes GTK and the web context, runs the plugins'
  // init, the setup hook and the loop until the last window is gone.
  Result<int> run(int& argc, char**& argv);

  // ---- App ------------------------------------------------------------------
  bool post(std::function<void()> fn) override;
  bool on_main_thread() const override;
  void spawn(std::function<void()> fn) override;
  void spawn_blocking(std::function<void()> fn) override;

  Result<std::shared_ptr<Window>> build_window(WindowDesc desc) override;
  std::shared_ptr<Window> window(std::string_view label) override;
  std::vector<std::shared_ptr<Window>> windows() override;
  std::vector<Monitor> monitors() override;
  std::optional<Monitor> primary_monitor() override;

  const Context& context() const override { return context_; }
  std::optional<std::filesystem::path> resource_dir() const override;
  std::optional<std::filesystem::path> app_config_dir() const override;
  const std::vector<std::string>& args() const override { return args_; }

  Opener& opener() override { return *parts_.opener; }
  Dialogs& dialogs() override { return *parts_.dialogs; }
  CredentialStore& credentials() override { return *parts_.credentials; }
  const std::vector<std::shared_ptr<Plugin>>& plugins() const override { return parts_.plugins; }

  // ---- Backend internals (main thread) ----------------------------------------
  WebKitWebContext* web_context() const { return web_context_; }
  const CommandHandler& command_handler() const { return parts_.commands; }
  // The open window whose webview this is, or nullptr.
  std::shared_ptr<WebWindow> window_for_view(WebKitWebView* view);
  // Called by a window from its GTK destroy handler.
  void window_destroyed(WebWindow& window);

 private:
  void set_default_icons();
  static gboolean run_setup(gpointer self);

  Builder::Parts parts_;
  Context context_;
  std::vector<std::string> args_;
  std::thread::id main_thread_;

  boost::asio::thread_pool workers_;
  boost::asio::thread_pool blocking_;

  WebKitWebContext* web_context_ = nullptr;  // not owned (the default context)
  GMainLoop* loop_ = nullptr;
  std::optional<Error> setup_error_;
  bool setup_done_ = false;

  // Open windows in order of creation. Read from any thread; changed on the
  // main thread only.
  mutable std::mutex windows_mutex_;
  std::vector<std::shared_ptr<WebWindow>> windows_;
};

}  // namespace platform::gtk
