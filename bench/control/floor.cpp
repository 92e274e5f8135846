// The engine's floor for one hand-off: a bare WebKit view evaluates a script
// that POSTs to a bare custom-scheme handler, which is all a hand-off asks of
// the engine (the shell's hook call, and the page's reply through its command
// channel). Measures from the evaluation's start to the POST's arrival.
//
//   pn_bench_control_floor ROUNDS INFLIGHT
//     Runs ROUNDS evaluations, INFLIGHT at a time (after 200 to warm up),
//     prints {"median_us", "p99_us", "per_second"} and exits.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Replies counted before measuring starts; no latency from these is recorded.
constexpr int kWarmup = 200;
const char* const kPage = "<!doctype html><html><body>floor</body></html>";

WebKitWebView* g_view = nullptr;
// g_started counts scripts sent and g_done replies received; each reply starts at most one new
// call, which keeps g_inflight calls outstanding.
int g_rounds = 0, g_inflight = 1, g_started = 0, g_done = 0;
// Send time per id, erased as each reply arrives, so it holds only calls in flight.
std::map<int, Clock::time_point> g_sent;
std::vector<double> g_latencies;
Clock::time_point g_measure_start;

void answer(WebKitURISchemeRequest* request, const char* type, const char* text) {
  GInputStream* stream = g_memory_input_stream_new_from_data(g_strdup(text), static_cast<gssize>(std::strlen(text)), g_free);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(std::strlen(text)));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_content_type(response, type);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

// The timestamp is taken before evaluation, so each latency covers script evaluation, the fetch
// and the scheme dispatch.
void send_one() {
  const int id = g_started++;
  g_sent[id] = Clock::now();
  // The id goes in the path, which is how on_request finds its send time.
  const std::string script = "fetch('floor://localhost/reply/" + std::to_string(id) +
                             "',{method:'POST',headers:{'Content-Type':'application/json'},"
                             "body:'{\"id\":" + std::to_string(id) + ",\"answer\":{\"result\":{}}}'})";
  webkit_web_view_evaluate_javascript(g_view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void finish() {
  std::sort(g_latencies.begin(), g_latencies.end());
  const double seconds = std::chrono::duration<double>(Clock::now() - g_measure_start).count();
  // After sorting, the median is the element at size/2 and p99 the one at size*99/100 clamped to
  // the last: 1000 samples give index 990.
  const double median = g_latencies[g_latencies.size() / 2];
  const double p99 = g_latencies[std::min(g_latencies.size() - 1, g_latencies.size() * 99 / 100)];
  std::printf("{\"median_us\": %.1f, \"p99_us\": %.1f, \"per_second\": %.1f}\n", median, p99,
              static_cast<double>(g_latencies.size()) / seconds);
  std::fflush(stdout);
  gtk_main_quit();
}

void on_request(WebKitURISchemeRequest* request, gpointer) {
  const std::string path = webkit_uri_scheme_request_get_path(request);
  // Any path not starting with "/reply/" gets the page, which serves the initial load.
  if (path.rfind("/reply/", 0) != 0) {
    answer(request, "text/html", kPage);
    return;
  }
  // 7 skips "/reply/".
  const int id = std::atoi(path.c_str() + 7);
  const double us = std::chrono::duration<double, std::micro>(Clock::now() - g_sent[id]).count();
  g_sent.erase(id);
  answer(request, "application/json", "null");
  ++g_done;
  if (g_done == kWarmup) g_measure_start = Clock::now();
  // Strictly greater: the 200th reply starts the clock and is not itself recorded, so exactly
  // g_rounds samples are kept.
  if (g_done > kWarmup) g_latencies.push_back(us);
  if (g_done == kWarmup + g_rounds) return finish();
  // No new call starts once all kWarmup + g_rounds are sent; the remaining replies drain.
  if (g_started < kWarmup + g_rounds) send_one();
}

void on_loaded(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  // g_started guards against a later LOAD_FINISHED starting a second batch.
  if (event != WEBKIT_LOAD_FINISHED || g_started) return;
  for (int i = 0; i < g_inflight; ++i) send_one();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: pn_bench_control_floor ROUNDS INFLIGHT\n");
    return 2;
  }
  // ROUNDS is raised to at least 10, so finish always has samples; INFLIGHT is at least 1.
  g_rounds = std::max(10, std::atoi(argv[1]));
  g_inflight = std::max(1, std::atoi(argv[2]));
  gtk_init(nullptr, nullptr);
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "floor", on_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "floor");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "floor");
  g_view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(g_view));
  g_signal_connect(g_view, "load-changed", G_CALLBACK(on_loaded), nullptr);
  webkit_web_view_load_uri(g_view, "floor://localhost/");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
