// Windows with one webview each, and the description they are built from.
//
// Threads: unless a member says "any thread", call it on the main thread only
// (debug builds assert it). Queries answer an error once the window is gone.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/geometry.hpp"
#include "platform/result.hpp"

namespace platform {

class App;
class Window;

// The page-side invoke function of windows built for the shell's own pages,
// as evaluated script names it: invoke(command, args, options) sends one
// command and returns a promise of its answer.
inline constexpr const char* kPageInvoke = "window.__pnHost.invoke";

struct WindowEvent {
  enum class Kind {
    Moved,           // position: the outer frame's new place
    Resized,         // size: the new inner size
    Focused,         // focused: gained (true) or lost (false) the focus; once per change
    CloseRequested,  // the person or the system asked the window to close
    Destroyed,       // the window is gone
    ScaleChanged,
  };
  Kind kind;
  Position position;
  Size size;
  bool focused = false;
};
using WindowEventHandler = std::function<void(Window&, const WindowEvent&)>;

// What a page asked for when it opened a new window. Known only once the new
// window's webview is ready to show.
struct PopupFeatures {
  std::optional<LogicalPosition> position;
  std::optional<LogicalSize> size;
};

// A page's request for a new window (window.open, a link with a target).
// `opener` ties the new webview to the one that asked; hand it on in the
// WindowDesc of the window that answers the request.
struct NewWindowRequest {
  std::string url;
  std::shared_ptr<void> opener;
};

// A download that a page started.
struct DownloadRequest {
  std::string source_url;
  std::string suggested_path;  // the webview's choice of destination; may be empty
};

// Main thread. True lets the top document navigate to the URL.
using NavigationHandler = std::function<bool(const std::string& url)>;
// Main thread. Build and return the window that answers the request, or
// nullptr to refuse (the page's window.open then gets null).
using NewWindowHandler = std::function<std::shared_ptr<Window>(const NewWindowRequest&)>;
// Main thread. The document title changed.
using TitleHandler = std::function<void(Window&, const std::string& title)>;
// Main thread, may block it (a dialog). The destination path, or none to
// refuse the download.
using DownloadHandler = std::function<std::optional<std::string>(Window&, const DownloadRequest&)>;
// Main thread. A window that answers a page's request is ready to show: apply
// what the page asked for and place it. Called before it is shown.
using PopupReadyHandler = std::function<void(Window&, const PopupFeatures&)>;

struct WindowDesc {
  std::string label;
  std::string url;  // loaded at creation, except for a window that answers a page's request
  std::string title;
  std::optional<LogicalSize> inner_size;
  std::optional<LogicalPosition> position;
  // The outer frame's top-left corner in physical pixels, applied before the
  // window is first shown (a remembered place); takes the place of
  // `position` when both are set.
  std::optional<Position> outer_position;
  std::optional<LogicalSize> min_inner_size;
  bool maximized = false;
  bool visible = true;

  // A window the shell built for its own pages: it gets the platform's command
  // channel (window.__pnHost) and the channel's gate lets its top-frame page
  // of the plenwick origin through. Popups never are.
  bool shell_page = false;
  // Initialization scripts for the top frame only, run in this order at the
  // creation of every document, after the platform's own.
  std::vector<std::string> init_scripts;

  NavigationHandler on_navigation;
  NewWindowHandler on_new_window;
  TitleHandler on_title_change;
  DownloadHandler on_download;
  PopupReadyHandler on_popup_ready;

  // Set to NewWindowRequest::opener for a window that answers a page's request.
  std::shared_ptr<void> opener;

  // A window to stay above (a transient window: the window manager keeps it
  // over its parent). None: a window of its own. Building fails, with the
  // parent's "closed" text, when the parent is no longer open.
  std::shared_ptr<Window> parent;
};

class Window {
 public:
  virtual ~Window() = default;

  // Any thread.
  virtual const std::string& label() const = 0;
  // Any thread. True until the window is destroyed.
  virtual bool is_open() const = 0;
  // Any thread: evaluates script in the top frame's page, posted to the main
  // loop. The result is dropped; a failure is ignored.
  virtual void eval(std::string script) = 0;
  // Any thread: the same, and then says whether the script ran: false when
  // the window or its page is gone, the loop has ended, or the engine refused
  // the script or it threw. `done` is called exactly once, on the main thread
  // (or at once on the calling thread when nothing could be posted); the
  // script's own result is dropped. Windows that cannot observe the
  // evaluation report it as run.
  virtual void eval(std::string script, std::function<void(bool ran)> done) {
    eval(std::move(script));
    if (done) done(true);
  }

  virtual void add_event_handler(WindowEventHandler handler) = 0;

  virtual Result<std::string> title() const = 0;
  virtual Status set_title(const std::string& title) = 0;

  virtual Result<bool> is_fullscreen() const = 0;
  virtual Status set_fullscreen(bool on) = 0;
  virtual Result<bool> is_maximized() const = 0;
  virtual Status maximize() = 0;
  virtual Status unmaximize() = 0;
  virtual Result<bool> is_minimized() const = 0;
  virtual Status unminimize() = 0;
  virtual Result<bool> is_visible() const = 0;
  virtual Status show() = 0;
  virtual Result<bool> is_decorated() const = 0;
  virtual Status set_decorated(bool on) = 0;
  virtual Result<bool> is_focused() const = 0;
  virtual Status focus() = 0;

  virtual Result<double> scale_factor() const = 0;
  virtual Result<Size> inner_size() const = 0;     // physical
  virtual Result<Size> outer_size() const = 0;     // physical
  virtual Result<Position> outer_position() const = 0;  // physical
  virtual Status set_inner_size(Size size) = 0;          // physical
  virtual Status set_outer_size(Size size) = 0;          // physical
  virtual Status set_outer_position(Position pos) = 0;   // physical
  // The monitor that shows most of the window, or none.
  virtual Result<std::optional<Monitor>> current_monitor() const = 0;

  // Asks the window to close, as the person would (a CloseRequested event
  // first). Any thread.
  virtual void close() = 0;
  // Any thread: the window's native handle for a dialog's owner (opaque).
  virtual void* native_handle() const = 0;
};

}  // namespace platform
