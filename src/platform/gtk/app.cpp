#include "platform/gtk/app.hpp"

#include <gtk/gtk.h>

#include <boost/asio/post.hpp>

#include <algorithm>
#include <deque>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <system_error>

#include "platform/credentials.hpp"
#include "platform/dialogs.hpp"
#include "platform/gtk/downloads.hpp"
#include "platform/gtk/glib_util.hpp"
#include "platform/gtk/scheme.hpp"
#include "platform/gtk/window.hpp"
#include "platform/http_client.hpp"
#include "platform/numbers.hpp"
#include "platform/opener.hpp"

namespace platform::gtk {

// ---- Posting to the main loop -------------------------------------------------

namespace {

std::thread::id g_main_thread;

[[noreturn]] void broken(const char* where, const char* what) {
  std::fprintf(stderr, "%s: %s\n", where, what);
  std::abort();
}

void run_guarded(std::function<void()>& fn, const char* where) {
  try {
    fn();
  } catch (const std::exception& e) {
    broken(where, e.what());
  } catch (...) {
    broken(where, "unknown exception");
  }
}

// The calls posted to the main loop, in order of posting. Open while an
// application's loop may run them; once closed, every queued closure and
// every later one is destroyed at once without running, on the thread that
// closed the queue or posted, so a promise it holds breaks and its waiter
// goes on instead of waiting for a loop that is gone.
//
// One idle source drains the queue. It may recurse: a call that runs a
// nested loop (a dialog on the main thread) lets later calls run inside it,
// still in order.
class MainQueue {
 public:
  void open() {
    std::lock_guard lock(m_);
    open_ = true;
  }

  void close() {
    std::deque<std::function<void()>> dropped;
    {
      std::lock_guard lock(m_);
      open_ = false;
      dropped.swap(calls_);
    }
    // Destroyed outside the lock: a closure's destructor may post.
  }

  bool post(std::function<void()> fn) {
    std::unique_lock lock(m_);
    if (!open_) {
      lock.unlock();
      fn = nullptr;  // destroyed here, outside the lock
      return false;
    }
    calls_.push_back(std::move(fn));
    if (!scheduled_) {
      scheduled_ = true;
      GSource* source = g_idle_source_new();
      g_source_set_priority(source, G_PRIORITY_DEFAULT);
      g_source_set_can_recurse(source, TRUE);
      g_source_set_callback(source, drain, this, nullptr);
      g_source_attach(source, nullptr);  // wakes the main context
      g_source_unref(source);
    }
    return true;
  }

 private:
  // Runs the calls that were queued when it started, then yields to the
  // loop's other sources.
  static gboolean drain(gpointer data) {
    auto& q = *static_cast<MainQueue*>(data);
    std::size_t budget;
    {
      std::lock_guard lock(q.m_);
      budget = q.calls_.size();
    }
    for (; budget > 0; --budget) {
      std::function<void()> fn;
      {
        std::lock_guard lock(q.m_);
        if (q.calls_.empty()) break;
        fn = std::move(q.calls_.front());
        q.calls_.pop_front();
      }
      run_guarded(fn, "posted task");
    }
    std::lock_guard lock(q.m_);
    if (!q.calls_.empty()) return G_SOURCE_CONTINUE;
    q.scheduled_ = false;
    return G_SOURCE_REMOVE;
  }

  std::mutex m_;
  std::deque<std::function<void()>> calls_;
  bool open_ = false;
  bool scheduled_ = false;
};

MainQueue& main_queue() {
  static MainQueue* queue = new MainQueue;  // never destroyed: posts may come during exit
  return *queue;
}

// A task of the run time: an exception that escapes it is a broken invariant.
std::function<void()> guarded(std::function<void()> fn) {
  return [fn = std::move(fn)]() mutable { run_guarded(fn, "task"); };
}

}  // namespace

bool post_main(std::function<void()> fn) { return main_queue().post(std::move(fn)); }

bool is_main_thread() { return std::this_thread::get_id() == g_main_thread; }

// ---- The application ------------------------------------------------------------

GtkApp::GtkApp(Builder::Parts parts, Context context, int argc, char** argv)
    : parts_(std::move(parts)),
      context_(std::move(context)),
      main_thread_(std::this_thread::get_id()),
      workers_(std::max(2u, std::thread::hardware_concurrency())),
      blocking_(16) {
  g_main_thread = main_thread_;
  main_queue().open();
  for (int i = 0; i < argc; ++i) args_.emplace_back(argv[i] ? argv[i] : "");
  if (!parts_.opener) parts_.opener = make_system_opener();
  if (!parts_.dialogs) parts_.dialogs = make_native_dialogs();
  if (!parts_.credentials) parts_.credentials = make_system_credential_store();
}

GtkApp::~GtkApp() {
  workers_.stop();
  workers_.join();
  blocking_.stop();
  blocking_.join();
  if (loop_) g_main_loop_unref(loop_);
}

bool GtkApp::post(std::function<void()> fn) { return post_main(std::move(fn)); }

bool GtkApp::on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

void GtkApp::spawn(std::function<void()> fn) { boost::asio::post(workers_, guarded(std::move(fn))); }

void GtkApp::spawn_blocking(std::function<void()> fn) { boost::asio::post(blocking_, guarded(std::move(fn))); }

namespace {

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto& app = *static_cast<GtkApp*>(data);
  auto window = app.window_for_view(webkit_download_get_web_view(download));
  if (!window || !window->has_download_handler()) return FALSE;  // WebKit's default destination
  handle_download_destination(*window, download, suggested);
  return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto& app = *static_cast<GtkApp*>(data);
  if (auto window = app.window_for_view(webkit_download_get_web_view(download)))
    if (take_over_scheme_download(app, *window, download)) return;
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), &app);
}

}  // namespace

void GtkApp::set_default_icons() {
  GList* list = nullptr;
  for (const auto& icon : context_.icons) {
    auto loader = Ref<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new());
    const bool written = gdk_pixbuf_loader_write(loader.get(), icon.png.data(), icon.png.size(), nullptr);
    const bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
    if (!written || !closed) continue;  // an icon that does not decode is skipped
    if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get()))
      list = g_list_append(list, g_object_ref(pixbuf));
  }
  gtk_window_set_default_icon_list(list);
  g_list_free_full(list, g_object_unref);
}

Result<int> GtkApp::run(int& argc, char**& argv) {
  if (!gtk_init_check(&argc, &argv)) return fail("cannot open the display");
  web_context_ = webkit_web_context_get_default();
  register_schemes(*this, std::move(parts_.schemes));
  g_signal_connect(web_context_, "download-started", G_CALLBACK(on_download_started), this);
  set_default_icons();

  for (const auto& plugin : parts_.plugins) {
    auto status = plugin->init(*this);
    if (!status) return std::move(status).take_error();
  }

  loop_ = g_main_loop_new(nullptr, FALSE);
  g_idle_add_full(G_PRIORITY_HIGH, run_setup, this, nullptr);
  g_main_loop_run(loop_);

  if (setup_error_) {
    main_queue().close();
    return *setup_error_;
  }
  for (const auto& plugin : parts_.plugins) plugin->on_exit(*this);

  // Tasks still queued are dropped; running ones finish. Workers may still
  // hand work to the blocking pool while they end, so it stops last. From
  // here on nothing posted runs: a task that waits for the main thread gets
  // a broken promise at once and goes on. This thread keeps iterating the
  // loop meanwhile for what GLib itself still has to deliver.
  main_queue().close();
  // Requests of running tasks end within a second instead of at their
  // time limit.
  http::abort_all_requests();
  std::atomic<bool> joined{false};
  std::thread joiner([this, &joined] {
    workers_.stop();
    workers_.join();
    blocking_.stop();
    blocking_.join();
    joined = true;
    g_main_context_wakeup(nullptr);
  });
  while (!joined.load()) g_main_context_iteration(nullptr, TRUE);
  joiner.join();
  for (int i = 0; i < 10000 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
  return 0;
}

gboolean GtkApp::run_setup(gpointer data) {
  auto& app = *static_cast<GtkApp*>(data);
  Status status = app.parts_.setup ? app.parts_.setup(app) : ok();
  app.setup_done_ = true;
  if (!status) {
    app.setup_error_ = std::move(status).take_error();
    std::vector<std::shared_ptr<WebWindow>> open;
    {
      std::lock_guard lock(app.windows_mutex_);
      open = app.windows_;
    }
    for (auto& w : open) w->destroy_now();
    g_main_loop_quit(app.loop_);
  }
  return G_SOURCE_REMOVE;
}

Result<std::shared_ptr<Window>> GtkApp::build_window(WindowDesc desc) {
  if (!on_main_thread()) std::abort();
  if (window(desc.label)) return fail("a window with the label `" + desc.label + "` already exists");
  auto built = std::make_shared<WebWindow>(*this, std::move(desc));
  auto created = built->create();
  if (!created) return std::move(created).take_error();
  {
    std::lock_guard lock(windows_mutex_);
    windows_.push_back(built);
  }
  for (const auto& plugin : parts_.plugins) plugin->on_window_ready(*this, *built);
  built->start();
  return std::shared_ptr<Window>(built);
}

std::shared_ptr<Window> GtkApp::window(std::string_view label) {
  std::lock_guard lock(windows_mutex_);
  for (const auto& w : windows_)
    if (w->label() == label && w->is_open()) return w;
  return nullptr;
}

std::vector<std::shared_ptr<Window>> GtkApp::windows() {
  std::lock_guard lock(windows_mutex_);
  std::vector<std::shared_ptr<Window>> out;
  for (const auto& w : windows_)
    if (w->is_open()) out.push_back(w);
  return out;
}

std::shared_ptr<WebWindow> GtkApp::window_for_view(WebKitWebView* view) {
  if (!view) return nullptr;
  std::lock_guard lock(windows_mutex_);
  for (const auto& w : windows_)
    if (w->view() == view && w->is_open()) return w;
  return nullptr;
}

void GtkApp::window_destroyed(WebWindow& window) {
  bool none_left;
  {
    std::lock_guard lock(windows_mutex_);
    std::erase_if(windows_, [&](const auto& w) { return w.get() == &window; });
    none_left = windows_.empty();
  }
  if (!none_left) return;
  // Checked again once the current callback is over, so a window built right
  // after the last one closed keeps the loop alive.
  post_main([this] {
    std::lock_guard lock(windows_mutex_);
    if (windows_.empty() && loop_) g_main_loop_quit(loop_);
  });
}

Monitor monitor_info(GdkMonitor* monitor) {
  Monitor m;
  GdkRectangle r;
  gdk_monitor_get_geometry(monitor, &r);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  m.name = model ? model : "";
  m.position = {numbers::scaled(r.x, scale), numbers::scaled(r.y, scale)};
  m.size = {numbers::scaled_extent(r.width, scale), numbers::scaled_extent(r.height, scale)};
  m.scale_factor = scale;
  return m;
}

std::vector<Monitor> GtkApp::monitors() {
  std::vector<Monitor> out;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return out;
  const int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i)
    if (GdkMonitor* m = gdk_display_get_monitor(display, i)) out.push_back(monitor_info(m));
  return out;
}

std::optional<Monitor> GtkApp::primary_monitor() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  GdkMonitor* m = gdk_display_get_primary_monitor(display);
  if (!m && gdk_display_get_n_monitors(display) > 0) m = gdk_display_get_monitor(display, 0);
  if (!m) return std::nullopt;
  return monitor_info(m);
}

std::optional<std::filesystem::path> GtkApp::resource_dir() const {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe.parent_path();
}

std::optional<std::filesystem::path> GtkApp::app_config_dir() const {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
    return std::filesystem::path(xdg) / context_.identifier;
  if (const char* home = std::getenv("HOME"); home && *home)
    return std::filesystem::path(home) / ".config" / context_.identifier;
  return std::nullopt;
}

}  // namespace platform::gtk

namespace platform {

Result<int> run_application(Builder::Parts parts, Context context, int argc, char** argv) {
  gtk::GtkApp app(std::move(parts), std::move(context), argc, argv);
  return app.run(argc, argv);
}

}  // namespace platform
