// The shell with the engine's floor beside it, in the same webview: the real
// program (shell::shell_main, as brindlemoss runs it) plus the handlers of
// bare.hpp on the same web context, and the message handlers on the shell's
// own window, and the stall timer on the main loop the shell runs. The page
// then measures the shell's channel and the bare floor run by run, in one
// process, so the machine's load changes both alike.
//
// Arguments and environment are the shell's own, and PN_BENCH_CA_FILE: a CA
// the shell's HTTPS client trusts (the cloud benchmark's local website).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>

#include "bare.hpp"
#include "main/shell.hpp"
#include "platform/http_client.hpp"

namespace {

void add_relay(WebKitWebView* view) {
  webkit_web_view_evaluate_javascript(view, bench::kRelayScript, -1, bench::kRelayWorld, nullptr, nullptr, nullptr,
                                      nullptr);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_FINISHED) add_relay(view);
}

// Looks for the shell's window until it exists, then adds the message
// handlers to its webview, and the world's relay to each of its documents.
gboolean attach(gpointer) {
  GList* windows = gtk_window_list_toplevels();
  WebKitWebView* found = nullptr;
  for (GList* w = windows; w && !found; w = w->next) {
    GtkWidget* child = GTK_IS_BIN(w->data) ? gtk_bin_get_child(GTK_BIN(w->data)) : nullptr;
    if (child && WEBKIT_IS_WEB_VIEW(child)) found = WEBKIT_WEB_VIEW(child);
  }
  g_list_free(windows);
  if (!found) return G_SOURCE_CONTINUE;
  bench::add_message_handlers(webkit_web_view_get_user_content_manager(found));
  WebKitUserScript* relay =
      webkit_user_script_new_for_world(bench::kRelayScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, bench::kRelayWorld, nullptr,
                                       nullptr);
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(found), relay);
  webkit_user_script_unref(relay);
  g_signal_connect(found, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  if (!webkit_web_view_is_loading(found)) add_relay(found);
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* ca = std::getenv("PN_BENCH_CA_FILE")) platform::http::set_default_ca_file(ca);
  bench::register_bare_scheme(webkit_web_context_get_default(), "");
  bench::start_stall_timer();
  g_timeout_add(5, attach, nullptr);
  return shell::shell_main(argc, argv);
}
