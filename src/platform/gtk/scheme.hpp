// Custom URI schemes on WebKit's asynchronous scheme requests, and the
// one-answer machinery shared by scheme and command responders.
#pragma once

#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>
#include <string>

#include "platform/headers.hpp"
#include "platform/scheme.hpp"

namespace platform::gtk {

class GtkApp;

// One WebKit scheme request waiting for its answer. Created on the main thread;
// finish() may be called from any thread, once (later calls are ignored). The
// request object is referenced until the answer is handed to WebKit on the
// main thread. When the webview that asked is gone by then, the answer is
// dropped. An unfinished request whose last holder lets go is answered with
// status 500 (or the fallback set with on_drop()).
class PendingRequest {
 public:
  explicit PendingRequest(WebKitURISchemeRequest* request);
  ~PendingRequest();
  PendingRequest(const PendingRequest&) = delete;
  PendingRequest& operator=(const PendingRequest&) = delete;

  // Any thread. The body is moved into the answer without a copy.
  void finish(SchemeResponse response);
  bool finished() const { return finished_.load(); }

  // Set before the request is shared: the answer given when it is dropped.
  void on_drop(SchemeResponse response) { drop_answer_ = std::move(response); }

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;  // the request references, handed to the main thread
  std::atomic<bool> finished_{false};
  SchemeResponse drop_answer_{500, {}, {}};
};

// What the page sent, as the platform's handlers see it (main thread). The
// body stream is read whole.
SchemeRequest read_scheme_request(WebKitURISchemeRequest* request);

// The path of an address as sent, still percent-encoded: from the first "/"
// after the authority up to the query or fragment. "/" when it has none.
std::string raw_uri_path(const std::string& uri);

// Main thread, once per application before any webview exists: registers
// every scheme of the builder, "pnasset" and "pnipc" with the web context, as
// secure and CORS-enabled.
void register_schemes(GtkApp& app, std::vector<std::pair<std::string, SchemeHandler>> schemes);

// Main thread: the handler register_schemes() registered for a scheme of the
// builder (not the platform's own), or nullptr. Lives as long as the program.
const SchemeHandler* app_scheme_handler(const std::string& name);

// The command channel's scheme handler (command.cpp).
void handle_command_request(GtkApp& app, WebKitURISchemeRequest* request);

}  // namespace platform::gtk
