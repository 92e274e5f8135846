// The bare program: the least a WebKitGTK program does to show a page and
// talk to it, with nothing of the shell in between.
//
//   pn_bench_baseline --root DIR --url URL --results FILE
//     One window, sized and maximized as the shell's first start, loading URL,
//     with the handlers of bare.hpp: "bench" serves DIR, "bare" answers (its
//     /result writes FILE), the message handlers, the world relay script in
//     the top frame and the stall timer. It runs until it is killed.
//
//   pn_bench_baseline --write-floor FILE --size N --runs R [--warmup W]
//     Plain C++ file writes: N bytes to a temporary file beside FILE, fsync,
//     close, rename over FILE, fsync of the folder. Prints the milliseconds of
//     each measured run as a JSON array.
#include <fcntl.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "bare.hpp"

namespace {

// ---- The window -------------------------------------------------------------------------

int run_window(int argc, char** argv, const std::string& root, const std::string& results, const std::string& url) {
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_get_default();
  bench::register_folder_scheme(context, root);
  bench::register_bare_scheme(context, results);
  bench::start_stall_timer();

  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  bench::add_message_handlers(manager);
  WebKitUserScript* relay =
      webkit_user_script_new_for_world(bench::kRelayScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, bench::kRelayWorld, nullptr,
                                       nullptr);
  webkit_user_content_manager_add_script(manager, relay);
  webkit_user_script_unref(relay);

  GtkWidget* view = GTK_WIDGET(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", manager, nullptr));
  g_object_unref(manager);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
  gtk_window_maximize(GTK_WINDOW(window));
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url.c_str());
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

// ---- The plain write ----------------------------------------------------------------------

bool write_once(const std::string& target, const std::vector<char>& bytes) {
  const std::string temp = target + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) {
      ::close(fd);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) return false;
  if (::rename(temp.c_str(), target.c_str()) != 0) return false;
  gchar* folder = g_path_get_dirname(target.c_str());
  const int dir = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  g_free(folder);
  if (dir < 0) return false;
  const bool synced = ::fsync(dir) == 0;
  ::close(dir);
  return synced;
}

int write_floor(const std::string& target, std::size_t size, int runs, int warmup) {
  std::vector<char> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
  std::string out = "[";
  for (int i = 0; i < warmup + runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    if (!write_once(target, bytes)) {
      std::perror(target.c_str());
      return 1;
    }
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    if (i < warmup) continue;
    if (out.size() > 1) out += ",";
    out += std::to_string(took.count());
  }
  std::printf("%s]\n", out.c_str());
  return 0;
}

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: pn_bench_baseline --root DIR --url URL --results FILE\n"
               "       pn_bench_baseline --write-floor FILE --size N --runs R [--warmup W]\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  std::string root, results, url, floor_target;
  std::size_t size = 0;
  int runs = 0, warmup = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i + 1 >= argc) usage();
    const char* value = argv[++i];
    if (arg == "--root") root = value;
    else if (arg == "--url") url = value;
    else if (arg == "--results") results = value;
    else if (arg == "--write-floor") floor_target = value;
    else if (arg == "--size") size = std::strtoull(value, nullptr, 10);
    else if (arg == "--runs") runs = std::atoi(value);
    else if (arg == "--warmup") warmup = std::atoi(value);
    else usage();
  }
  if (!floor_target.empty()) return write_floor(floor_target, size, runs, warmup);
  if (root.empty() || url.empty() || results.empty()) usage();
  return run_window(1, argv, root, results, url);
}
