// Custom URI schemes on WebKit's asynchronous scheme requests, and the
// one-answer machinery shared by scheme and command responders.
#pragma once

#include <webkit2/webkit2.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/bytes.hpp"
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

// The request's headers, in order (main thread).
Headers read_request_headers(WebKitURISchemeRequest* request);

// A request's body, read whole into one buffer of exactly its size, so a
// large body is copied once.
//
// Made on the main thread, which takes WebKit's streams over the body and
// reads its first 16 KB at once: most bodies end there (complete()). The rest
// of a longer body may be read on any one other thread, so the main loop goes
// on meanwhile. WebKit's body stream does not tell its length, but each
// stream WebKit gives reads the same bytes: the rest is counted on the first
// and copied from a second.
//
// The streams hold WebKit's own copy of the body, whose reference count only
// the main thread may change: destroy the reader on the main thread.
class RequestBody {
 public:
  explicit RequestBody(WebKitURISchemeRequest* request);
  ~RequestBody();
  RequestBody(const RequestBody&) = delete;
  RequestBody& operator=(const RequestBody&) = delete;

  // Main thread: the whole body has arrived with the first read.
  bool complete() const { return complete_; }
  // Once, on any one thread (blocking while it reads the rest): the body.
  Bytes take_bytes();
  std::string take_text();

 private:
  template <class Buffer>
  Buffer take();

  struct Streams;
  std::unique_ptr<Streams> streams_;
  std::uint8_t head_[16 * 1024];
  std::size_t head_size_ = 0;
  bool complete_ = true;
};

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
