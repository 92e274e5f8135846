/*
 * Wraps one GTK toplevel window holding a WebKit web view and turns their signals into the shell's
 * WindowEvents and descriptor callbacks. create builds the view (in the application's web context,
 * or for a popup, related to its opener's view), then the window, and connects every signal with
 * this object as user data; start then loads the address and shows the window. on_destroy
 * disconnects those handlers and nulls window_ and view_, after which every query and action
 * returns gone(). eval and close may be called off the main thread: they post to the main loop and
 * hold only a weak reference. The other methods assert the main thread, and they convert sizes and
 * positions through the numbers helpers with the window's integer scale factor.
 */
#include "platform/gtk/window.hpp"

#include <cassert>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "platform/gtk/app.hpp"
#include "platform/gtk/glib_util.hpp"
#include "platform/numbers.hpp"

namespace resources {
// The platform's invoke script, added at document start only for descriptors marked as shell
// pages, and never for popups because create skips add_scripts for them.
extern const std::string_view invoke_js;
}

namespace platform::gtk {

// assert checks only in builds without NDEBUG; elsewhere the macro does nothing, so callers must
// still keep to the main thread.
#define PN_MAIN_THREAD() assert(app_.on_main_thread())

namespace {

// Logical pixels, used only when the descriptor gives no inner size.
constexpr int kDefaultWidth = 800;
constexpr int kDefaultHeight = 600;

using numbers::logical_extent;
using numbers::scaled;
using numbers::scaled_extent;

// Turns the descriptor's double coordinates into the ints GTK takes, through numbers::nearest.
int logical(double v) { return numbers::nearest<int>(v); }

// Only the kind is set; every other field is value-initialised, and callers fill just the one
// field that matches the kind.
WindowEvent event_of(WindowEvent::Kind kind) {
  WindowEvent e{};
  e.kind = kind;
  return e;
}

}  // namespace

// popup_ is fixed here from the opener, because create resets desc_.opener later and popup_ is
// then the only record that this is a popup.
WebWindow::WebWindow(GtkApp& app, WindowDesc desc) : app_(app), desc_(std::move(desc)) {
  popup_ = static_cast<bool>(desc_.opener);
}

WebWindow::~WebWindow() = default;

// The error every query and action returns once window_ is null, that is, after on_destroy has
// run.
Error WebWindow::gone() const { return fail("the window `" + desc_.label + "` is closed"); }

// Never below 1, even without a window, so the divisions by the scale in apply_outer_position and
// the setters cannot divide by zero.
int WebWindow::scale() const { return window_ ? std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window_))) : 1; }

// Scripts go in order, invoke script first and then init_scripts, each injected into the top frame
// at document start; the local reference is released once the manager has the script.
void WebWindow::add_scripts(WebKitUserContentManager* manager) {
  auto add = [&](std::string_view source) {
    const std::string text(source);
    WebKitUserScript* script =
        webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
  };
  if (desc_.shell_page) add(resources::invoke_js);
  for (const auto& s : desc_.init_scripts) add(s);
}

// The parent is checked before anything is built, so a failing call leaves no half-made window or
// view; open_ is set only at the end, after every signal is connected.
Status WebWindow::create() {
  PN_MAIN_THREAD();
  // The parent is held only until the window is tied to it.
  const auto given = std::exchange(desc_.parent, nullptr);
  // The parent must be a WebWindow of this application and must not have been destroyed yet.
  const auto parent = std::dynamic_pointer_cast<WebWindow>(given);
  if (given && !parent) return fail("the parent is not a window of this application");
  if (parent && !parent->window_) return parent->gone();
  auto manager = Ref<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  if (!popup_) add_scripts(manager.get());
  auto settings = Ref<WebKitSettings>::adopt(webkit_settings_new());
  // Pages may open windows without a user gesture; the new-window handler
  // decides, not the engine's popup blocker.
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), TRUE);

  GtkWidget* view;
  if (popup_) {
    // A popup lives in its opener's web process and context (so the opener
    // keeps its window.open handle). WebKit runs the opener's initialization
    // scripts in related views whatever manager the view is given, so the
    // platform's invoke script stands down in documents that have an opener
    // (and with it the bridge, which needs it); the channel's gate refuses
    // popups in any case.
    auto* related = static_cast<WebKitWebView*>(desc_.opener.get());
    view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                                   manager.get(), "settings", settings.get(), nullptr));
    // The extra reference is the one "create" hands over to WebKit.
    g_object_ref_sink(view);
    desc_.opener.reset();  // the opener's webview is not kept
  } else {
    view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app_.web_context(), "user-content-manager",
                                   manager.get(), "settings", settings.get(), nullptr));
  }
  if (!view) return fail("the webview could not be created");
  view_ = WEBKIT_WEB_VIEW(view);

  // native_ mirrors window_ as the toplevel.
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  native_ = window_;
  join_own_group();
  if (parent) gtk_window_set_transient_for(window_, parent->window_);
  gtk_window_set_title(window_, desc_.title.c_str());
  // Each side is rounded and raised to at least 1, so an inner width of 0.3 gives a 1-pixel
  // default width rather than 0.
  if (desc_.inner_size)
    gtk_window_set_default_size(window_, std::max(1, logical(desc_.inner_size->width)),
                                std::max(1, logical(desc_.inner_size->height)));
  else
    gtk_window_set_default_size(window_, kDefaultWidth, kDefaultHeight);
  // position is applied as logical pixels; outer_position, applied next, is divided by the scale
  // and so wins when both are given.
  if (desc_.position) gtk_window_move(window_, logical(desc_.position->x), logical(desc_.position->y));
  apply_outer_position();
  // Negative minimums are clamped to 0 before being set as GTK's minimum-size hint.
  if (desc_.min_inner_size) {
    GdkGeometry hints{};
    hints.min_width = std::max(0, logical(desc_.min_inner_size->width));
    hints.min_height = std::max(0, logical(desc_.min_inner_size->height));
    gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  // Requested before the window is shown, so the window maximizes once it is mapped.
  if (desc_.maximized) gtk_window_maximize(window_);
  gtk_container_add(GTK_CONTAINER(window_), view);
  gtk_widget_show(view);

  // Every handler gets the raw this pointer; on_destroy disconnects them all by that pointer, so
  // none can run after the window is gone.
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "notify::scale-factor", G_CALLBACK(on_scale), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_, "ready-to-show", G_CALLBACK(on_ready_to_show), this);
  g_signal_connect(view_, "close", G_CALLBACK(on_view_close), this);
  g_signal_connect(view_, "notify::title", G_CALLBACK(on_title), this);
  open_ = true;
  return ok();
}

// Non-popups load desc_.url only when it is non-empty, and are shown only when desc_.visible is
// set; popups are shown later by on_ready_to_show.
void WebWindow::start() {
  PN_MAIN_THREAD();
  if (popup_) return;  // WebKit loads the first document and asks to show it
  if (!desc_.url.empty()) webkit_web_view_load_uri(view_, desc_.url.c_str());
  if (desc_.visible) gtk_widget_show(GTK_WIDGET(window_));
}

// gtk_widget_destroy emits "destroy", so on_destroy has run (and window_ is null) by the time this
// returns.
void WebWindow::destroy_now() {
  PN_MAIN_THREAD();
  if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
}

// ---- Events ----------------------------------------------------------------------

void WebWindow::emit(const WindowEvent& event) {
  // A handler may add handlers; the ones present when the event happened run.
  const auto handlers = handlers_;
  // The loop runs over a copy, so handlers added during this event wait for the next one, and
  // growing handlers_ cannot invalidate the loop.
  for (const auto& h : handlers) h(*this, event);
}

void WebWindow::add_event_handler(WindowEventHandler handler) {
  PN_MAIN_THREAD();
  handlers_.push_back(std::move(handler));
}

// The position is read from the window rather than the event. Moved and Resized fire only when the
// value differs from the last one seen, and both fire on the first configure. Resized is skipped
// if a Moved handler has destroyed the window meanwhile. Returning FALSE lets GTK keep handling
// the event.
gboolean WebWindow::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  auto& self = *static_cast<WebWindow*>(data);
  const int s = self.scale();
  int x = 0, y = 0;
  gtk_window_get_position(self.window_, &x, &y);
  const Position position{scaled(x, s), scaled(y, s)};
  const Size size{scaled_extent(event->width, s), scaled_extent(event->height, s)};
  const bool moved = !self.have_position_ || position != self.last_position_;
  const bool resized = !self.have_size_ || size != self.last_size_;
  self.last_position_ = position;
  self.last_size_ = size;
  self.have_position_ = self.have_size_ = true;
  if (moved) {
    WindowEvent e = event_of(WindowEvent::Kind::Moved);
    e.position = position;
    self.emit(e);
  }
  if (resized && self.window_) {
    WindowEvent e = event_of(WindowEvent::Kind::Resized);
    e.size = size;
    self.emit(e);
  }
  return FALSE;
}

gboolean WebWindow::on_focus_in(GtkWidget*, GdkEventFocus*, gpointer data) {
  static_cast<WebWindow*>(data)->focus_changed(true);
  return FALSE;
}

gboolean WebWindow::on_focus_out(GtkWidget*, GdkEventFocus*, gpointer data) {
  static_cast<WebWindow*>(data)->focus_changed(false);
  return FALSE;
}

// Only real changes emit Focused, so repeated focus-in events for a window that already has focus
// are dropped.
void WebWindow::focus_changed(bool focused) {
  if (focused == focused_) return;
  focused_ = focused;
  WindowEvent e = event_of(WindowEvent::Kind::Focused);
  e.focused = focused;
  emit(e);
}

void WebWindow::join_own_group() {
  // The window holds its group; the group goes with its last window.
  GtkWindowGroup* group = gtk_window_group_new();
  gtk_window_group_add_window(group, window_);
  g_object_unref(group);
}

// Integer division truncates: at scale 2, an outer x of 301 moves the window to logical x 150.
void WebWindow::apply_outer_position() {
  if (!desc_.outer_position) return;
  const int s = scale();
  gtk_window_move(window_, desc_.outer_position->x / s, desc_.outer_position->y / s);
}

// The three flags are rebuilt from each event's full new state, so the is_* queries show the last
// state the window reported, not requests that are still pending.
gboolean WebWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto& self = *static_cast<WebWindow*>(data);
  const auto state = event->new_window_state;
  self.maximized_ = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  self.minimized_ = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  self.fullscreen_ = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  return FALSE;
}

// emit ignores what handlers do, so CloseRequested only reports the close and cannot stop it.
gboolean WebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<WebWindow*>(data)->emit(event_of(WindowEvent::Kind::CloseRequested));
  return FALSE;  // GTK goes on to destroy the window
}

// keep holds this object alive through window_destroyed, which may drop the application's
// reference. Handlers of Destroyed already see window_ and view_ null, and the object is already
// out of its own signals.
void WebWindow::on_destroy(GtkWidget*, gpointer data) {
  auto& self = *static_cast<WebWindow*>(data);
  auto keep = self.shared_from_this();
  self.open_ = false;
  if (self.view_) g_signal_handlers_disconnect_by_data(self.view_, &self);
  g_signal_handlers_disconnect_by_data(self.window_, &self);
  self.view_ = nullptr;
  self.window_ = nullptr;
  self.emit(event_of(WindowEvent::Kind::Destroyed));
  self.app_.window_destroyed(self);
}

void WebWindow::on_scale(GObject*, GParamSpec*, gpointer data) {
  static_cast<WebWindow*>(data)->emit(event_of(WindowEvent::Kind::ScaleChanged));
}

// ---- Webview handlers -----------------------------------------------------------

gboolean WebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer data) {
  auto& self = *static_cast<WebWindow*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || !self.desc_.on_navigation) return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (self.desc_.on_navigation(uri ? uri : "")) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// Returning nullptr refuses the popup. The answer must be a popup whose view exists and has not
// been handed over yet; handed_over_ keeps one view from being returned to WebKit twice.
GtkWidget* WebWindow::on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
  auto& self = *static_cast<WebWindow*>(data);
  if (!self.desc_.on_new_window) return nullptr;
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  NewWindowRequest req;
  // window.open() without an address opens an empty document.
  req.url = uri && *uri ? uri : "about:blank";
  // The shared pointer holds a reference on the requesting view for as long as any copy of the
  // request lives; create in the new window uses it as the related view and then resets it.
  req.opener = std::shared_ptr<void>(g_object_ref(view), [](void* p) { g_object_unref(p); });
  auto answer = self.desc_.on_new_window(req);
  auto* popup = dynamic_cast<WebWindow*>(answer.get());
  if (!popup || !popup->popup_ || !popup->view_ || popup->handed_over_) return nullptr;
  popup->handed_over_ = true;
  return GTK_WIDGET(popup->view_);  // WebKit takes the reference created for it
}

// keep holds the window across on_popup_ready, which may close it. If only one part of the size
// differs, both are reported: with a window of 800x600 and geometry 400x600, the size is 400x600.
// A size with a zero or negative side is never reported.
void WebWindow::on_ready_to_show(WebKitWebView*, gpointer data) {
  auto& self = *static_cast<WebWindow*>(data);
  auto keep = self.shared_from_this();
  PopupFeatures features;
  if (WebKitWindowProperties* props = webkit_web_view_get_window_properties(self.view_)) {
    GdkRectangle g{};
    webkit_window_properties_get_geometry(props, &g);
    // WebKit fills what the page did not ask for from the window as it is
    // (not yet shown): a part that differs from it is one the page asked for.
    // A request for exactly the window's present place or size is not seen,
    // which leaves the window as it is either way.
    int x = 0, y = 0, w = 0, h = 0;
    gtk_window_get_position(self.window_, &x, &y);
    gtk_window_get_size(self.window_, &w, &h);
    if (g.x != x || g.y != y) features.position = LogicalPosition{static_cast<double>(g.x), static_cast<double>(g.y)};
    if ((g.width != w || g.height != h) && g.width > 0 && g.height > 0)
      features.size = LogicalSize{static_cast<double>(g.width), static_cast<double>(g.height)};
  }
  if (self.desc_.on_popup_ready) self.desc_.on_popup_ready(self, features);
  // Shown only if the callback left the window alive and the descriptor asks for visibility.
  if (self.window_ && self.desc_.visible) gtk_widget_show(GTK_WIDGET(self.window_));
}

// A popup's own window.close() closes its window. The windows the shell
// builds close only through the shell.
void WebWindow::on_view_close(WebKitWebView*, gpointer data) {
  auto& self = *static_cast<WebWindow*>(data);
  if (self.popup_ && self.window_) gtk_window_close(self.window_);
}

// A null title from WebKit is reported as an empty string.
void WebWindow::on_title(GObject*, GParamSpec*, gpointer data) {
  auto& self = *static_cast<WebWindow*>(data);
  if (!self.desc_.on_title_change || !self.view_) return;
  const char* title = webkit_web_view_get_title(self.view_);
  self.desc_.on_title_change(self, title ? title : "");
}

// Both references keep the window and the download alive while on_download runs. suggested_path is
// filled only when WebKit suggests a non-empty name. A handler answer of nothing, or a path that
// cannot become a file URI, cancels the download. Otherwise overwriting is allowed, since the
// handler chose the path.
void handle_download_destination(WebWindow& window, WebKitDownload* download, const char* suggested) {
  auto keep_window = window.shared_from_this();
  auto keep_download = Ref<WebKitDownload>::share(download);
  DownloadRequest request;
  if (WebKitURIRequest* source = webkit_download_get_request(download))
    if (const char* uri = webkit_uri_request_get_uri(source)) request.source_url = uri;
  if (suggested && *suggested) {
    // The user's Downloads folder; without a configured one, the usual place.
    const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    // The fallback path is built only when no Downloads folder is configured; CharPtr frees it.
    CharPtr fallback(folder ? nullptr : g_build_filename(g_get_home_dir(), "Downloads", nullptr));
    CharPtr path(g_build_filename(folder ? folder : fallback.get(), suggested, nullptr));
    request.suggested_path = path.str();
  }
  // The handler may run a nested loop (a dialog) while the download waits.
  auto destination = window.desc_.on_download(window, request);
  if (!destination) {
    webkit_download_cancel(download);
    return;
  }
  CharPtr uri(g_filename_to_uri(destination->c_str(), nullptr, nullptr));
  if (!uri) {
    webkit_download_cancel(download);
    return;
  }
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, uri.get());
}

// ---- Queries and actions -----------------------------------------------------------

void WebWindow::eval(std::string script) {
  // Fire and forget: if the window is gone when the posted call runs, the script is dropped
  // without a word.
  post_main([weak = weak_from_this(), script = std::move(script)] {
    auto self = weak.lock();
    if (!self || !self->view_) return;
    webkit_web_view_evaluate_javascript(self->view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  });
}

namespace {

// The completion of one evaluation. Whoever drops it without an outcome (the
// loop that never ran the posted call, a window already gone) reports the
// script as not run.
class EvalCompletion {
 public:
  // finish moves done_ out and clears it first, so done runs at most once and the destructor after
  // a finish does nothing.
  explicit EvalCompletion(std::function<void(bool)> done) : done_(std::move(done)) {}
  EvalCompletion(const EvalCompletion&) = delete;
  EvalCompletion& operator=(const EvalCompletion&) = delete;
  ~EvalCompletion() { finish(false); }
  void finish(bool ran) {
    auto done = std::move(done_);
    done_ = nullptr;
    if (done) done(ran);
  }

 private:
  std::function<void(bool)> done_;
};

// Takes back ownership of the completion released to WebKit in eval; the result value itself is
// not used and is released at once.
void on_evaluated(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<EvalCompletion> completion(static_cast<EvalCompletion*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value) g_object_unref(value);
  // A result WebKit cannot hand back (a promise, a function) still means the
  // script ran.
  const bool ran = !error || g_error_matches(error, WEBKIT_JAVASCRIPT_ERROR, WEBKIT_JAVASCRIPT_ERROR_INVALID_RESULT);
  if (error) g_error_free(error);
  completion->finish(ran);
}

}  // namespace

void WebWindow::eval(std::string script, std::function<void(bool ran)> done) {
  // The completion sits in a shared holder captured by the posted call. If the call never runs or
  // returns early, the holder's destruction reports false. On success, release() passes ownership
  // to on_evaluated.
  auto completion = std::make_shared<std::unique_ptr<EvalCompletion>>(std::make_unique<EvalCompletion>(std::move(done)));
  post_main([weak = weak_from_this(), script = std::move(script), completion] {
    auto self = weak.lock();
    if (!self || !self->view_) return;  // the completion reports "not run" when dropped
    webkit_web_view_evaluate_javascript(self->view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, on_evaluated, completion->release());
  });
}

// close_asked_ keeps later calls from queuing a second delete event; it is set only for a realized
// window.
void WebWindow::close() {
  post_main([weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self || !self->window_ || self->close_asked_) return;
    // gtk_window_close only queues a delete event, and the first one delivered
    // destroys the window: a second one queued meanwhile would be delivered
    // to the destroyed window.
    gtk_window_close(self->window_);
    self->close_asked_ = gtk_widget_get_realized(GTK_WIDGET(self->window_));  // else GTK queued nothing
  });
}

Result<std::string> WebWindow::title() const {
  PN_MAIN_THREAD();
  if (!window_) return gone();
  const char* t = gtk_window_get_title(window_);
  return std::string(t ? t : "");
}

Status WebWindow::set_title(const std::string& title) {
  PN_MAIN_THREAD();
  if (!window_) return gone();
  gtk_window_set_title(window_, title.c_str());
  return ok();
}

// fullscreen_ follows window-state events, so just after set_fullscreen this may still return the
// old state.
Result<bool> WebWindow::is_fullscreen() const {
  PN_MAIN_THREAD();
  if (!window_) return gone();
  return fullscreen_;
}

Status WebWindow::set_fullscreen(bool on) {
  PN_MAIN_THREAD();
  if (!window_) return gone();
  if (on)
    gtk_window_fullscreen(window_);
  else
    gtk_window_unfullscreen(window_);
  return ok();
}

Result<bool> WebWindow::is_maximized() const {
  PN_MAIN_THREAD();
  if (!window_) return gone();
  return maximized_;
}

// GTK applies this later; is_maximized changes only once the window-state event arrives.
Status WebWindow::maximize() {
  PN_MAIN_THREAD();
  if (!window_) return gone();
  gtk_window_maximize(window_);
  return ok();
}

Status WebWindow::unmaximize() {
  PN_MAIN_THREAD();
  if (!window_) return gone();
  gtk_window_unmaximize(window_);
  return ok();
}

Result<bool> WebWindow::is_minimized() const {
  PN_MAIN_THREAD();
  if (!window_) return gone();
  return minimized_;
}

Status WebWindow::unminimize() {
  PN_MAIN_THREAD();
  if (!window_) return gone();
  gtk_window_deiconify(window_);
  return ok();
}

Result<bool> WebWindow::is_visible() const {
  PN_MAIN_THREAD();
  if (!window_) return gone();
  return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(window_)));
}

Status WebWindow::show() {
  PN_MAIN_THREAD();
  if (!window_) return gone();
  gtk_widget_show(GTK_WIDGET(window_));
  return ok();
}

Result<bool> WebWindow::is_decorated() const {
  PN_MAIN_THREAD();
  if (!window_) return gone();
  return static_cast<bool>(gtk_window_get_decorated(window_));
}

Status WebWindow::set_decorated(bool on) {
  PN_MAIN_THREAD();
  if (!window_) return gone();
  gtk_window_set_decorated(window_, on);
  return ok();
}

Result<bool> WebWindow::is_focused() const {
  PN_MAIN_THREAD();
  if (!window_) return gone();
  // The window manager may never set the focused state; is-active follows
  // the keyboard focus.
  return static_cast<bool>(gtk_window_is_active(window_));
}

Status WebWindow::focus() {
  PN_MAIN_THREAD();
  if (!window_) return gone();
  gtk_window_present(window_);
  return ok();
}

// Always a whole number, since scale() returns GTK's integer factor.
Result<double> WebWindow::scale_factor() const {
  PN_MAIN_THREAD();
  if (!window_) return gone();
  return static_cast<double>(scale());
}

Result<Size> WebWindow::inner_size() const {
  PN_MAIN_THREAD();
  if (!window_) return gone();
  int w = 0, h = 0;
  gtk_window_get_size(window_, &w, &h);
  const int s = scale();
  return Size{scaled_extent(w, s), scaled_extent(h, s)};
}

// Frame extents are read only for a mapped window with a GdkWindow; before that the outer size
// equals the inner size. Taking the larger of the two values keeps the outer size from coming out
// below the inner one.
Result<Size> WebWindow::outer_size() const {
  PN_MAIN_THREAD();
  if (!window_) return gone();
  const int s = scale();
  int w = 0, h = 0;
  gtk_window_get_size(window_, &w, &h);
  if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_)); gdk && gtk_widget_get_mapped(GTK_WIDGET(window_))) {
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    w = std::max(w, frame.width);
    h = std::max(h, frame.height);
  }
  return Size{scaled_extent(w, s), scaled_extent(h, s)};
}

Result<Position> WebWindow::outer_position() const {
  PN_MAIN_THREAD();
  if (!window_) return gone();
  int x = 0, y = 0;
  gtk_window_get_position(window_, &x, &y);
  const int s = scale();
  return Position{scaled(x, s), scaled(y, s)};
}

Status WebWindow::set_inner_size(Size size) {
  PN_MAIN_THREAD();
  if (!window_) return gone();
  const int s = scale();
  gtk_window_resize(window_, std::max(1, logical_extent(size.width, s)), std::max(1, logical_extent(size.height, s)));
  return ok();
}

// The frame is the scaled difference between outer and inner size, turned back into logical
// pixels. At scale 2, an outer size of 1620x1260 with an inner size of 1600x1200 gives a frame of
// 10x30, which is taken off the requested logical size. If either query fails, the frame is 0. The
// int64 math and clamped<int> keep large requests from overflowing.
Status WebWindow::set_outer_size(Size size) {
  PN_MAIN_THREAD();
  if (!window_) return gone();
  auto inner = inner_size();
  auto outer = outer_size();
  const int s = scale();
  std::int64_t dw = 0, dh = 0;  // the frame, in logical pixels
  if (inner && outer) {
    dw = (std::int64_t{outer->width} - inner->width) / s;
    dh = (std::int64_t{outer->height} - inner->height) / s;
  }
  gtk_window_resize(window_, std::max(1, numbers::clamped<int>(logical_extent(size.width, s) - dw)),
                    std::max(1, numbers::clamped<int>(logical_extent(size.height, s) - dh)));
  return ok();
}

// Truncating division, as in apply_outer_position: at scale 3, x 10 moves the window to 3.
Status WebWindow::set_outer_position(Position pos) {
  PN_MAIN_THREAD();
  if (!window_) return gone();
  const int s = scale();
  gtk_window_move(window_, pos.x / s, pos.y / s);
  return ok();
}

// A window with a GdkWindow is matched by its area; otherwise by the point at its current
// position. If no monitor is found, the result is an empty optional, not an error.
Result<std::optional<Monitor>> WebWindow::current_monitor() const {
  PN_MAIN_THREAD();
  if (!window_) return gone();
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  GdkMonitor* monitor = nullptr;
  if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_))) {
    monitor = gdk_display_get_monitor_at_window(display, gdk);
  } else {
    int x = 0, y = 0;
    gtk_window_get_position(window_, &x, &y);
    monitor = gdk_display_get_monitor_at_point(display, x, y);
  }
  if (!monitor) return std::optional<Monitor>();
  return std::optional<Monitor>(monitor_info(monitor));
}

}  // namespace platform::gtk
