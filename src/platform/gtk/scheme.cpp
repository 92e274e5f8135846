#include "platform/gtk/scheme.hpp"

#include <gio/gio.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <exception>
#include <utility>

#include "platform/gtk/app.hpp"
#include "platform/gtk/glib_util.hpp"

namespace platform::gtk {

struct PendingRequest::Parts {
  Ref<WebKitURISchemeRequest> request;
  GWeakRef view;  // the webview that asked; cleared when it goes away

  explicit Parts(WebKitURISchemeRequest* r) : request(Ref<WebKitURISchemeRequest>::share(r)) {
    g_weak_ref_init(&view, webkit_uri_scheme_request_get_web_view(r));
  }
  ~Parts() { g_weak_ref_clear(&view); }
  Parts(const Parts&) = delete;
  Parts& operator=(const Parts&) = delete;
};

namespace {

bool is_token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+': case '-': case '.':
    case '^': case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}

// A header that cannot go on the wire (not a token name, or a value with a
// control character other than tab) is left out of the answer.
bool valid_header(const std::string& name, const std::string& value) {
  if (name.empty()) return false;
  for (unsigned char c : name)
    if (!is_token_char(c)) return false;
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  return true;
}

// A stream over an answer's body that owns the body. WebKit reads the whole
// answer as fast as it can and keeps what it read until the page has taken
// it, so with the whole body still held here a large answer would sit in
// this process twice. The pages of a large body that WebKit has read are
// therefore given back to the system as it goes (their bytes are never read
// again), and the rest once it closes the stream: the body and WebKit's copy
// of it together stay about one body's size. Always readable, like a memory
// stream, so WebKit reads it on the main loop without a thread per read.
struct PnBodyStream {
  GInputStream parent;
  Bytes* body;           // null once closed
  std::size_t position;  // bytes read
  std::size_t released;  // bytes from the start whose pages went back
};
struct PnBodyStreamClass {
  GInputStreamClass parent_class;
};

// Pages go back in steps of at least this many bytes, and only for bodies
// at least this large.
constexpr std::size_t kReleaseStep = 1024 * 1024;

GType body_stream_get_type();
void body_stream_pollable_init(GPollableInputStreamInterface* iface);
G_DEFINE_TYPE_WITH_CODE(PnBodyStream, body_stream, G_TYPE_INPUT_STREAM,
                        G_IMPLEMENT_INTERFACE(G_TYPE_POLLABLE_INPUT_STREAM, body_stream_pollable_init))

PnBodyStream* as_body_stream(gpointer p) {
  return G_TYPE_CHECK_INSTANCE_CAST(p, body_stream_get_type(), PnBodyStream);
}

// Gives back the whole pages of the body that lie before `position`.
void release_read_pages(PnBodyStream& s) {
  if (s.body->size() < 2 * kReleaseStep || s.position - s.released < kReleaseStep) return;
  static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto data = reinterpret_cast<std::uintptr_t>(s.body->data());
  const auto begin = (data + s.released + page - 1) & ~(page - 1);
  const auto end = (data + s.position) & ~(page - 1);
  // The pages hold only this body's bytes, all of them read: dropping them
  // makes them read as zeros, which nothing does.
  if (end > begin && ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED) != 0) return;
  s.released = s.position;
}

gssize body_stream_read(GInputStream* stream, void* buffer, gsize count, GCancellable*, GError** error) {
  PnBodyStream& s = *as_body_stream(stream);
  if (!s.body) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_CLOSED, "the stream is closed");
    return -1;
  }
  const std::size_t n = std::min<std::size_t>(count, s.body->size() - s.position);
  if (n == 0) return 0;  // an empty body may have no storage at all
  std::memcpy(buffer, s.body->data() + s.position, n);
  s.position += n;
  release_read_pages(s);
  return static_cast<gssize>(n);
}

gboolean body_stream_close(GInputStream* stream, GCancellable*, GError**) {
  PnBodyStream& s = *as_body_stream(stream);
  delete std::exchange(s.body, nullptr);
  return TRUE;
}

void body_stream_finalize(GObject* object) {
  delete std::exchange(as_body_stream(object)->body, nullptr);
  G_OBJECT_CLASS(body_stream_parent_class)->finalize(object);
}

gboolean body_stream_readable(GPollableInputStream*) { return TRUE; }

GSource* body_stream_source(GPollableInputStream* stream, GCancellable* cancellable) {
  GSource* ready = g_timeout_source_new(0);
  GSource* source = g_pollable_source_new_full(stream, ready, cancellable);
  g_source_unref(ready);
  return source;
}

gssize body_stream_read_nonblocking(GPollableInputStream* stream, void* buffer, gsize count, GError** error) {
  return body_stream_read(G_INPUT_STREAM(stream), buffer, count, nullptr, error);
}

void body_stream_pollable_init(GPollableInputStreamInterface* iface) {
  iface->is_readable = body_stream_readable;
  iface->create_source = body_stream_source;
  iface->read_nonblocking = body_stream_read_nonblocking;
}

void body_stream_class_init(PnBodyStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = body_stream_finalize;
  G_INPUT_STREAM_CLASS(klass)->read_fn = body_stream_read;
  G_INPUT_STREAM_CLASS(klass)->close_fn = body_stream_close;
}

void body_stream_init(PnBodyStream* s) {
  s->body = nullptr;
  s->position = 0;
  s->released = 0;
}

GInputStream* body_stream_new(Bytes body) {
  auto* stream = as_body_stream(g_object_new(body_stream_get_type(), nullptr));
  stream->body = new Bytes(std::move(body));
  return G_INPUT_STREAM(stream);
}

// Main thread: hands the answer to WebKit. The body's bytes are owned by the
// stream WebKit reads them from (body_stream_new), and given back to the
// system as WebKit takes them.
void deliver(WebKitURISchemeRequest* request, SchemeResponse response) {
  const auto size = static_cast<gint64>(response.body.size());
  auto stream = Ref<GInputStream>::adopt(body_stream_new(std::move(response.body)));

  auto answer = Ref<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream.get(), size));
  const auto status = static_cast<guint>(response.status);
  webkit_uri_scheme_response_set_status(answer.get(), status, soup_status_get_phrase(status));
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers.entries())
    if (valid_header(name, value)) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(answer.get(), headers);  // takes the headers
  if (auto type = response.headers.find("Content-Type"))
    webkit_uri_scheme_response_set_content_type(answer.get(), std::string(*type).c_str());
  webkit_uri_scheme_request_finish_with_response(request, answer.get());
}

}  // namespace

PendingRequest::PendingRequest(WebKitURISchemeRequest* request) : parts_(std::make_unique<Parts>(request)) {}

PendingRequest::~PendingRequest() {
  if (!finished_.load()) finish(std::move(drop_answer_));
}

void PendingRequest::finish(SchemeResponse response) {
  if (finished_.exchange(true)) return;
  std::shared_ptr<Parts> parts(std::move(parts_));
  auto hand_over = [parts, response = std::move(response)]() mutable {
    auto view = Ref<GObject>::adopt(static_cast<GObject*>(g_weak_ref_get(&parts->view)));
    if (!view) return;  // the webview is gone: nobody waits for the answer
    deliver(parts->request.get(), std::move(response));
  };
  // On the main thread the answer goes to WebKit at once: a trip through the
  // main loop would only add a wait to every round trip.
  if (is_main_thread())
    hand_over();
  else
    post_main(std::move(hand_over));
}

std::string raw_uri_path(const std::string& uri) {
  std::size_t start;
  const auto scheme_end = uri.find(':');
  if (scheme_end == std::string::npos) return "/";
  if (uri.compare(scheme_end, 3, "://") == 0) {
    start = uri.find_first_of("/?#", scheme_end + 3);
    if (start == std::string::npos || uri[start] != '/') return "/";
  } else {
    start = scheme_end + 1;
  }
  const auto end = uri.find_first_of("?#", start);
  std::string path = uri.substr(start, end == std::string::npos ? std::string::npos : end - start);
  return path.empty() ? "/" : path;
}

namespace {

// Asks the kernel to back a large buffer that is not yet touched with huge
// pages: filling 100 MB of fresh memory page by page costs 25,000 faults,
// which on some machines takes longer than the copy itself.
void prefer_huge_pages(void* data, std::size_t size) {
  constexpr std::uintptr_t kHuge = 2 * 1024 * 1024;
  if (size < 2 * kHuge) return;
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kHuge - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace

struct RequestBody::Streams {
  Ref<GInputStream> first;   // the head is read from it, then the rest counted
  Ref<GInputStream> second;  // the rest is copied from it
};

RequestBody::RequestBody(WebKitURISchemeRequest* request) : streams_(std::make_unique<Streams>()) {
  streams_->first = Ref<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(request));
  if (!streams_->first) return;
  gsize got = 0;
  // A failure ends the body: what arrived is kept.
  g_input_stream_read_all(streams_->first.get(), head_, sizeof head_, &got, nullptr, nullptr);
  head_size_ = got;
  if (got < sizeof head_) return;
  complete_ = false;
  streams_->second = Ref<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(request));
}

RequestBody::~RequestBody() = default;

template <class Buffer>
Buffer RequestBody::take() {
  Buffer out;
  auto* head = reinterpret_cast<const typename Buffer::value_type*>(head_);
  if (complete_ || !streams_->second) {
    out.assign(head, head + head_size_);
    return out;
  }
  std::size_t length = head_size_;
  for (gssize n; (n = g_input_stream_skip(streams_->first.get(), G_MAXSSIZE, nullptr, nullptr)) > 0;)
    length += static_cast<std::size_t>(n);

  out.reserve(length);
  prefer_huge_pages(out.data(), length);
  out.resize(length);
  gsize got = 0;
  g_input_stream_read_all(streams_->second.get(), out.data(), out.size(), &got, nullptr, nullptr);
  out.resize(got);
  if (got == length) {
    // The count is only a size hint: bytes past it are still taken.
    for (gssize n;
         (n = g_input_stream_read(streams_->second.get(), head_, sizeof head_, nullptr, nullptr)) > 0;)
      out.insert(out.end(), head, head + n);
  }
  return out;
}

Bytes RequestBody::take_bytes() { return take<Bytes>(); }
std::string RequestBody::take_text() { return take<std::string>(); }

Headers read_request_headers(WebKitURISchemeRequest* request) {
  Headers out;
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, headers);
    const char* name;
    const char* value;
    while (soup_message_headers_iter_next(&iter, &name, &value)) out.add(name, value);
  }
  return out;
}

SchemeRequest read_scheme_request(WebKitURISchemeRequest* request) {
  SchemeRequest out;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  out.method = method ? method : "GET";
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  out.uri = uri ? uri : "";
  out.path = raw_uri_path(out.uri);
  out.headers = read_request_headers(request);
  out.body = RequestBody(request).take_bytes();
  return out;
}

namespace {

[[noreturn]] void broken(const char* where, const char* what) {
  std::fprintf(stderr, "%s: %s\n", where, what);
  std::abort();
}

struct SchemeResponderImpl final : SchemeResponder::Impl {
  explicit SchemeResponderImpl(std::shared_ptr<PendingRequest> p) : pending(std::move(p)) {}
  void respond(SchemeResponse response) override { pending->finish(std::move(response)); }
  std::shared_ptr<PendingRequest> pending;
};

struct SchemeSlot {
  GtkApp* app;
  SchemeHandler handler;
};

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* slot = static_cast<SchemeSlot*>(data);
  try {
    auto pending = std::make_shared<PendingRequest>(request);
    SchemeResponder responder(std::make_shared<SchemeResponderImpl>(std::move(pending)));
    slot->handler(*slot->app, read_scheme_request(request), std::move(responder));
  } catch (const std::exception& e) {
    broken("scheme handler", e.what());
  } catch (...) {
    broken("scheme handler", "unknown exception");
  }
}

// The platform's built-in origin: the context's asset table, looked up as
// the path without its leading "/" ("index.html" when empty), with ".html",
// with "/index.html", then "index.html".
void on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
  auto& app = *static_cast<GtkApp*>(data);
  PendingRequest pending(request);
  SchemeResponse response;
  const auto& lookup = app.context().asset;
  std::string path = raw_uri_path(webkit_uri_scheme_request_get_uri(request) ? webkit_uri_scheme_request_get_uri(request) : "");
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  std::optional<Bytes> found;
  if (lookup) {
    for (const std::string& key : {path.empty() ? std::string("index.html") : path, path + ".html",
                                   path + "/index.html", std::string("index.html")}) {
      if ((found = lookup(key))) break;
    }
  }
  if (found) {
    response.headers.add("Content-Type", "text/html; charset=utf-8");
    response.body = std::move(*found);
  } else {
    response.status = 404;
    response.headers.add("Content-Type", "text/plain; charset=utf-8");
    const std::string text = "Not found";
    response.body.assign(text.begin(), text.end());
  }
  pending.finish(std::move(response));
}

void on_command_request(WebKitURISchemeRequest* request, gpointer data) {
  try {
    handle_command_request(*static_cast<GtkApp*>(data), request);
  } catch (const std::exception& e) {
    broken("command channel", e.what());
  } catch (...) {
    broken("command channel", "unknown exception");
  }
}

}  // namespace

namespace {
std::vector<std::pair<std::string, SchemeHandler>>& app_scheme_handlers() {
  static std::vector<std::pair<std::string, SchemeHandler>> handlers;
  return handlers;
}
}  // namespace

const SchemeHandler* app_scheme_handler(const std::string& name) {
  for (const auto& [n, handler] : app_scheme_handlers())
    if (n == name) return &handler;
  return nullptr;
}

void register_schemes(GtkApp& app, std::vector<std::pair<std::string, SchemeHandler>> schemes) {
  WebKitWebContext* context = app.web_context();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  auto secure = [&](const char* name) {
    webkit_security_manager_register_uri_scheme_as_secure(security, name);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name);
  };
  for (auto& [name, handler] : schemes) {
    app_scheme_handlers().emplace_back(name, handler);
    auto* slot = new SchemeSlot{&app, std::move(handler)};
    webkit_web_context_register_uri_scheme(context, name.c_str(), on_scheme_request, slot,
                                           [](gpointer p) { delete static_cast<SchemeSlot*>(p); });
    secure(name.c_str());
  }
  webkit_web_context_register_uri_scheme(context, "pnasset", on_asset_request, &app, nullptr);
  secure("pnasset");
  webkit_web_context_register_uri_scheme(context, "pnipc", on_command_request, &app, nullptr);
  secure("pnipc");
}

}  // namespace platform::gtk
