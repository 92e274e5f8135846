// A GtkWindow holding one WebKitWebView.
//
// Lifetime: the application's registry holds the window from build_window()
// until GTK destroys it; other holders keep a valid object after that, whose
// queries answer an error and whose actions do nothing. Every GTK signal
// handler is disconnected in the destroy handler, so no callback reaches a
// window after it is gone.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/window.hpp"

namespace platform::gtk {

class GtkApp;

class WebWindow final : public Window, public std::enable_shared_from_this<WebWindow> {
 public:
  WebWindow(GtkApp& app, WindowDesc desc);
  ~WebWindow() override;

  // Main thread: creates the widgets, connects the signals and applies the
  // description. Does not show the window or load its URL.
  Status create();
  // Main thread: loads the description's URL (never for a popup, whose first
  // document WebKit loads) and shows the window when asked to be visible
  // (a popup is shown when its webview is ready to show).
  void start();

  // Main thread: destroys the window at once (no CloseRequested).
  void destroy_now();

  bool is_shell_page() const { return desc_.shell_page; }
  bool is_popup() const { return popup_; }
  bool has_download_handler() const { return static_cast<bool>(desc_.on_download); }
  const DownloadHandler& download_handler() const { return desc_.on_download; }
  WebKitWebView* view() const { return view_; }

  // ---- Window ---------------------------------------------------------------
  const std::string& label() const override { return desc_.label; }
  bool is_open() const override { return open_.load(); }
  void eval(std::string script) override;
  void add_event_handler(WindowEventHandler handler) override;

  Result<std::string> title() const override;
  Status set_title(const std::string& title) override;
  Result<bool> is_fullscreen() const override;
  Status set_fullscreen(bool on) override;
  Result<bool> is_maximized() const override;
  Status maximize() override;
  Status unmaximize() override;
  Result<bool> is_minimized() const override;
  Status unminimize() override;
  Result<bool> is_visible() const override;
  Status show() override;
  Result<bool> is_decorated() const override;
  Status set_decorated(bool on) override;
  Result<bool> is_focused() const override;
  Status focus() override;
  Result<double> scale_factor() const override;
  Result<Size> inner_size() const override;
  Result<Size> outer_size() const override;
  Result<Position> outer_position() const override;
  Status set_inner_size(Size size) override;
  Status set_outer_size(Size size) override;
  Status set_outer_position(Position pos) override;
  Result<std::optional<Monitor>> current_monitor() const override;
  void close() override;
  void* native_handle() const override { return native_; }

 private:
  Error gone() const;
  int scale() const;
  void emit(const WindowEvent& event);
  void add_scripts(WebKitUserContentManager* manager);

  // GTK and WebKit signal handlers; `self` is the WebWindow.
  static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEventFocus*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEventFocus*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static void on_scale(GObject*, GParamSpec*, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self);
  static void on_ready_to_show(WebKitWebView*, gpointer self);
  static void on_view_close(WebKitWebView*, gpointer self);
  static void on_title(GObject*, GParamSpec*, gpointer self);

  friend class GtkApp;
  friend void handle_download_destination(WebWindow& window, WebKitDownload* download, const char* suggested);

  GtkApp& app_;
  WindowDesc desc_;
  std::atomic<bool> open_{false};
  GtkWindow* window_ = nullptr;     // owned by GTK's toplevel list until destroyed
  WebKitWebView* view_ = nullptr;   // a child of window_
  void* native_ = nullptr;          // window_ as an opaque handle, kept after destroy

  // Main thread only.
  bool popup_ = false;        // answers a page's request for a new window
  bool handed_over_ = false;  // its webview was handed to WebKit's "create"
  bool close_asked_ = false;  // close() has queued the delete event
  std::vector<WindowEventHandler> handlers_;
  Position last_position_{};
  Size last_size_{};
  bool have_position_ = false;
  bool have_size_ = false;
  bool maximized_ = false;
  bool minimized_ = false;
  bool fullscreen_ = false;
};

// Main thread: the download handler's road for a download of `window`'s
// webview (see GtkApp's download-started handler).
void handle_download_destination(WebWindow& window, WebKitDownload* download, const char* suggested);

}  // namespace platform::gtk
