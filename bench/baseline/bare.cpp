/*
 * Serves the two custom schemes, the echo message handlers and the stall timer declared in
 * bare.hpp, all on the main thread. register_folder_scheme and register_bare_scheme store their
 * path in g_root or g_results before registering on_folder or on_bare, so the string is set before
 * any request arrives. Each synchronous answer goes through answer, which wraps a g_free-owned
 * buffer in a memory stream and finishes the request at once. /cloud is the one route that leaves
 * the main thread: libcurl runs on a detached thread, and cloud_finish completes the request back
 * on the default main context. The stall timer and /stall share g_last_tick and g_longest_gap.
 */
#include "bare.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>
#include <vector>

namespace bench {
namespace {

// Folder served by the "bench" scheme; on_folder appends the request path, which starts with "/",
// directly to it.
std::string g_root;
// File that /result writes; when it is empty, /result falls through to the 404 branch, as it does
// when the shell registers the scheme with "".
std::string g_results;

// The stall timer's state (main thread only).
gint64 g_last_tick = 0;  // monotonic µs
// Longest interval in µs between consecutive ticks, or between the last tick and a /stall request;
// cleared by start_stall_timer and by /stall?reset.
gint64 g_longest_gap = 0;

// Hands WebKit an answer whose bytes GLib owns (g_free). `origin` (when set)
// may read it; `no_cache` asks WebKit not to reuse it for a later load.
void answer(WebKitURISchemeRequest* request, int status, const char* type, gchar* data, gsize size,
            const char* origin, bool no_cache = false) {
  // g_bytes_new_take adopts data, so callers must pass a g_malloc'd buffer they no longer touch;
  // dropping our GBytes reference right away is fine because the stream keeps its own.
  GBytes* bytes = g_bytes_new_take(data, size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  // The size is passed explicitly, so WebKit knows the body length up front.
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, type);
  // Headers are built only when needed; a null origin, as on_folder passes, sends no CORS header.
  if (origin || no_cache) {
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (origin) soup_message_headers_append(headers, "Access-Control-Allow-Origin", origin);
    if (no_cache) soup_message_headers_append(headers, "Cache-Control", "no-cache");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  }
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

// Copies the text so answer can take ownership; strlen leaves out the terminator, so the body is
// exactly the text.
void answer_text(WebKitURISchemeRequest* request, int status, const char* text, const char* origin) {
  answer(request, status, "text/plain", g_strdup(text), std::strlen(text), origin);
}

// The Origin the request carries, for the answer's Access-Control-Allow-Origin.
const char* request_origin(WebKitURISchemeRequest* request) {
  // Falls back to "*" when there are no headers or no Origin header, so every bare answer carries
  // an Access-Control-Allow-Origin.
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  return origin ? origin : "*";
}

// Maps the text after the last dot to a MIME type, case-sensitively: "a/b.min.js" gives "js",
// while "X.PNG" or a path with no dot gets the octet-stream fallback.
const char* content_type(std::string_view path) {
  const auto dot = path.rfind('.');
  const std::string_view ext = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
  if (ext == "html") return "text/html";
  if (ext == "js") return "text/javascript";
  if (ext == "css") return "text/css";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "png") return "image/png";
  if (ext == "json") return "application/json";
  return "application/octet-stream";
}

void on_folder(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  // An empty path or the bare root serves index.html.
  if (path.empty() || path == "/") path = "/index.html";
  // A path containing ".." is refused with 404 before the disk is touched, so dot-dot segments
  // cannot climb above g_root.
  if (path.find("..") != std::string::npos) {
    answer_text(request, 404, "Not found", nullptr);
    return;
  }
  const std::string file = g_root + path;
  gchar* data = nullptr;
  gsize size = 0;
  // Reads the whole file on the main thread; any failure to read it is answered 404.
  if (!g_file_get_contents(file.c_str(), &data, &size, nullptr)) {
    answer_text(request, 404, "Not found", nullptr);
    return;
  }
  // The buffer from g_file_get_contents is g_malloc'd, so answer can take it over.
  answer(request, 200, content_type(path), data, size, nullptr, true);
}

// The whole body, in one GLib buffer (g_free).
gchar* read_body(WebKitURISchemeRequest* request, gsize* size) {
  // The resizable memory stream grows as the splice copies the body in; with no body, *size ends
  // up 0.
  GOutputStream* out = g_memory_output_stream_new_resizable();
  if (GInputStream* body = webkit_uri_scheme_request_get_http_body(request)) {
    g_output_stream_splice(out, body, G_OUTPUT_STREAM_SPLICE_CLOSE_SOURCE, nullptr, nullptr);
    g_object_unref(body);
  }
  // The stream must be closed before its data can be stolen.
  g_output_stream_close(out, nullptr, nullptr);
  *size = g_memory_output_stream_get_data_size(G_MEMORY_OUTPUT_STREAM(out));
  // The caller now owns the buffer and frees it with g_free; the unref then frees only the stream.
  gchar* data = static_cast<gchar*>(g_memory_output_stream_steal_data(G_MEMORY_OUTPUT_STREAM(out)));
  g_object_unref(out);
  return data;
}

// The plain write of a body: streamed into a temporary file beside `target`,
// fsync, close, rename over `target`, fsync of the folder. The bytes written,
// or -1.
gssize store(GInputStream* body, const char* target) {
  // The temporary sits beside target, so the rename stays within one folder: "/d/a.bin" is first
  // written as "/d/a.bin.tmp".
  const std::string temp = std::string(target) + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  // One 64 KiB buffer is reused across calls, which relies on every call running on the main
  // thread.
  static std::vector<char> chunk(64 * 1024);
  gssize total = 0;
  for (gssize n; (n = g_input_stream_read(body, chunk.data(), chunk.size(), nullptr, nullptr)) > 0;) {
    // write may accept fewer bytes than asked, so each chunk is resumed from done until all n
    // bytes are out.
    for (gssize done = 0; done < n;) {
      const ssize_t w = ::write(fd, chunk.data() + done, static_cast<std::size_t>(n - done));
      if (w <= 0) {
        ::close(fd);
        return -1;
      }
      done += w;
    }
    total += n;
  }
  // The data is fsynced before rename publishes it, so target holds either the old file or the
  // complete new one; the || chain stops at the first failing step.
  if (::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(temp.c_str(), target) != 0) return -1;
  // Syncing the folder makes the rename itself durable.
  gchar* folder = g_path_get_dirname(target);
  const int dir = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  g_free(folder);
  if (dir < 0) return -1;
  const bool synced = ::fsync(dir) == 0;
  ::close(dir);
  return synced ? total : -1;
}

// A "kB" line of /proc/self/status.
long status_kb(const char* name) {
  gchar* text = nullptr;
  long value = -1;
  if (g_file_get_contents("/proc/self/status", &text, nullptr, nullptr)) {
    // Finds the first occurrence of name and parses the number after it; strtol skips the leading
    // whitespace and stops at " kB", so "VmRSS:\t  1234 kB" gives 1234. Unreadable file or absent
    // name gives -1.
    if (const char* line = std::strstr(text, name)) value = std::strtol(line + std::strlen(name), nullptr, 10);
    g_free(text);
  }
  return value;
}

// A plain libcurl GET of `url` with the bench's token, off the main thread,
// its body read straight into one buffer (sized by the Content-Length when
// there is one), handed to WebKit as it is on the main thread.
struct CloudFetch {
  // Reference taken in on_bare and dropped in cloud_finish after the request is finished.
  WebKitURISchemeRequest* request;  // a reference of our own
  std::string url;
  std::string origin;
  // Allocated separately so it can outlive the struct: cloud_finish hands it to a GBytes that
  // deletes it.
  std::vector<char>* body = new std::vector<char>();
  CURL* easy = nullptr;
  // HTTP status from libcurl; stays 0 if the transfer fails, and cloud_finish then answers 502.
  long status = 0;
};

// Called once per header line; the bare "\r\n" line ends the headers, and by then the
// Content-Length is known, so the body vector reserves that much once instead of growing. With no
// positive length, nothing is reserved.
std::size_t cloud_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* fetch = static_cast<CloudFetch*>(user);
  const std::size_t length = size * count;
  curl_off_t announced = -1;
  if (length == 2 && data[0] == '\r' && data[1] == '\n' &&
      curl_easy_getinfo(fetch->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK && announced > 0)
    fetch->body->reserve(static_cast<std::size_t>(announced));
  // Returning the full length tells libcurl the header was consumed; any other value aborts the
  // transfer.
  return length;
}

std::size_t cloud_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* body = static_cast<std::vector<char>*>(user);
  // Appends each received piece; returning size*count keeps the transfer going.
  body->insert(body->end(), data, data + size * count);
  return size * count;
}

// Runs on the main thread via g_main_context_invoke; it finishes the request and frees the fetch.
gboolean cloud_finish(gpointer data) {
  auto* fetch = static_cast<CloudFetch*>(data);
  std::vector<char>* body = fetch->body;
  // The GBytes borrows the vector's storage and deletes the vector when its last reference goes,
  // so the bytes stay valid while WebKit reads the stream.
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer b) { delete static_cast<std::vector<char>*>(b); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  // body is still alive here because the stream holds the GBytes.
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body->size()));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, fetch->status ? static_cast<guint>(fetch->status) : 502, nullptr);
  webkit_uri_scheme_response_set_content_type(response, "application/octet-stream");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // origin was copied into a std::string when the fetch was built, so it stays valid after the
  // request's own headers.
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", fetch->origin.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(fetch->request, response);
  g_object_unref(response);
  // The reference is dropped only after finishing, so the request outlives its response.
  g_object_unref(fetch->request);
  delete fetch;
  return G_SOURCE_REMOVE;
}

// Runs on a detached thread and touches only fetch and its own easy handle until it posts back to
// the main context.
void cloud_get(CloudFetch* fetch) {
  CURL* easy = fetch->easy = curl_easy_init();
  const char* token = std::getenv("PN_BENCH_TOKEN");
  const char* ca = std::getenv("PN_BENCH_CA_FILE");
  // Without PN_BENCH_TOKEN the header is sent as "Bearer " with an empty token.
  const std::string authorization = std::string("Authorization: Bearer ") + (token ? token : "");
  curl_slist* list = curl_slist_append(nullptr, authorization.c_str());
  curl_easy_setopt(easy, CURLOPT_URL, fetch->url.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);
  if (ca) curl_easy_setopt(easy, CURLOPT_CAINFO, ca);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, cloud_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, fetch);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, cloud_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, fetch->body);
  // Keeps libcurl from using signals for timeouts, as required when it runs off the main thread.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // The status is read only after a successful transfer; otherwise it stays 0.
  if (curl_easy_perform(easy) == CURLE_OK) curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &fetch->status);
  curl_slist_free_all(list);
  curl_easy_cleanup(easy);
  // A null context means the default main context, the one the GTK main loop runs, so cloud_finish
  // runs on the main thread.
  g_main_context_invoke(nullptr, cloud_finish, fetch);
}

// Routes on the exact path; query values are cut by hand from the full URI.
void on_bare(WebKitURISchemeRequest* request, gpointer) {
  const std::string path = webkit_uri_scheme_request_get_path(request);
  const char* origin = request_origin(request);
  if (path == "/echo") {
    gsize size = 0;
    gchar* body = read_body(request, &size);
    // An empty POST still gets a JSON object back.
    if (size == 0) {
      g_free(body);
      body = g_strdup("{}");
      size = 2;
    }
    answer(request, 200, "application/json", body, size, origin);
  } else if (path == "/read") {
    const std::string uri = webkit_uri_scheme_request_get_uri(request);
    const auto at = uri.find("?path=");
    // The value is everything after "?path=" (6 characters) to the end of the URI, unescaped; a
    // null result, from a missing query or a malformed escape, leads to 404.
    gchar* file = at == std::string::npos ? nullptr : g_uri_unescape_string(uri.c_str() + at + 6, nullptr);
    gchar* data = nullptr;
    gsize size = 0;
    if (file && g_file_get_contents(file, &data, &size, nullptr))
      answer(request, 200, "application/octet-stream", data, size, origin);
    else
      answer_text(request, 404, "Not found", origin);
    g_free(file);
  } else if (path == "/cloud") {
    const std::string uri = webkit_uri_scheme_request_get_uri(request);
    const auto at = uri.find("?url=");
    // 5 skips "?url="; the rest of the URI, including any later '&', is taken as the URL.
    gchar* url = at == std::string::npos ? nullptr : g_uri_unescape_string(uri.c_str() + at + 5, nullptr);
    if (!url) {
      answer_text(request, 404, "Not found", origin);
      return;
    }
    // The extra ref keeps the request alive while the thread runs; url is copied into the
    // std::string before the g_free below.
    auto* fetch = new CloudFetch{WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), url, origin};
    g_free(url);
    // Nothing joins the thread; its completion comes back only through cloud_finish.
    std::thread(cloud_get, fetch).detach();
  } else if (path == "/sink") {
    gsize total = 0;
    if (GInputStream* body = webkit_uri_scheme_request_get_http_body(request)) {
      // A static buffer of its own, separate from store's, reused for every /sink.
      static std::vector<char> chunk(64 * 1024);
      gssize n;
      while ((n = g_input_stream_read(body, chunk.data(), chunk.size(), nullptr, nullptr)) > 0)
        total += static_cast<gsize>(n);
      g_object_unref(body);
    }
    // The count as a bare JSON number: a 1048576-byte body answers "1048576".
    gchar* text = g_strdup_printf("%" G_GSIZE_FORMAT, total);
    answer(request, 200, "application/json", text, std::strlen(text), origin);
  } else if (path == "/store") {
    const std::string uri = webkit_uri_scheme_request_get_uri(request);
    const auto at = uri.find("?path=");
    gchar* file = at == std::string::npos ? nullptr : g_uri_unescape_string(uri.c_str() + at + 6, nullptr);
    GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
    // store runs only when both a path and a body exist; lacking either is answered 500, like a
    // failed write.
    const gssize stored = file && body ? store(body, file) : -1;
    if (body) g_object_unref(body);
    g_free(file);
    if (stored < 0) {
      answer_text(request, 500, "not stored", origin);
    } else {
      gchar* text = g_strdup_printf("%" G_GSSIZE_FORMAT, stored);
      answer(request, 200, "application/json", text, std::strlen(text), origin);
    }
  } else if (path == "/peak") {
    // This process's resident memory now and its peak (kB); with the query
    // "?reset" the peak is first brought down to what is resident now.
    const std::string uri = webkit_uri_scheme_request_get_uri(request);
    if (uri.find("?reset") != std::string::npos) {
      if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
      }
    }
    gchar* text = g_strdup_printf("{\"rss\":%ld,\"hwm\":%ld}", status_kb("VmRSS:"), status_kb("VmHWM:"));
    answer(request, 200, "application/json", text, std::strlen(text), origin);
  } else if (path == "/stall") {
    const std::string uri = webkit_uri_scheme_request_get_uri(request);
    // The gap up to now counts too: the request itself may come after one.
    const gint64 now = g_get_monotonic_time();
    // Counts the time since the last tick, so a stall still going on when this request is handled
    // is included; g_last_tick 0 means no tick yet, and nothing is added.
    if (g_last_tick) g_longest_gap = std::max(g_longest_gap, now - g_last_tick);
    // µs to ms with three decimals: 16700 µs gives 16.700.
    gchar* text = g_strdup_printf("{\"max_ms\":%.3f}", static_cast<double>(g_longest_gap) / 1000.0);
    // The reset comes after formatting, so a reset call still reports the gap up to now.
    if (uri.find("?reset") != std::string::npos) g_longest_gap = 0;
    answer(request, 200, "application/json", text, std::strlen(text), origin);
  } else if (path == "/result" && !g_results.empty()) {
    gsize size = 0;
    gchar* body = read_body(request, &size);
    // g_file_set_contents replaces the file whole.
    const bool written = g_file_set_contents(g_results.c_str(), body, static_cast<gssize>(size), nullptr);
    g_free(body);
    answer_text(request, written ? 200 : 500, written ? "ok" : "not written", origin);
  } else {
    answer_text(request, 404, "Not found", origin);
  }
}

// Replies with the received value converted to a string; returning TRUE tells WebKit the reply is
// handled here.
gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  gchar* text = jsc_value_to_string(value);
  JSCValue* echo = jsc_value_new_string(jsc_value_get_context(value), text);
  webkit_script_message_reply_return_value(reply, echo);
  g_object_unref(echo);
  g_free(text);
  return TRUE;
}

gboolean on_tick(gpointer) {
  const gint64 now = g_get_monotonic_time();
  // With a 1 ms interval, a gap well above 1 ms means the loop was busy elsewhere; the first tick
  // only records its time.
  if (g_last_tick) g_longest_gap = std::max(g_longest_gap, now - g_last_tick);
  g_last_tick = now;
  return G_SOURCE_CONTINUE;
}

// Registering the scheme as secure and CORS-enabled lets pages fetch it across origins; the bare
// handlers supply the Access-Control-Allow-Origin that such fetches need.
void register_scheme(WebKitWebContext* context, const char* name, WebKitURISchemeRequestCallback callback) {
  webkit_web_context_register_uri_scheme(context, name, callback, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, name);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name);
}

}  // namespace

// The __pnbenchRelay flag keeps a second injection into the same world from adding a second
// listener. The id is the text before the first space; the rest is posted, and the reply is
// dispatched with the same id.
const char* const kRelayScript = R"js(
(() => {
  if (window.__pnbenchRelay) return;
  window.__pnbenchRelay = true;
  const handler = window.webkit.messageHandlers.benchw;
  document.addEventListener("pnbench-call", (event) => {
    const detail = String(event.detail);
    const space = detail.indexOf(" ");
    const id = detail.slice(0, space);
    handler.postMessage(detail.slice(space + 1)).then((reply) => {
      document.dispatchEvent(new CustomEvent("pnbench-reply", { detail: id + " " + reply }));
    });
  });
})();
)js";

void register_folder_scheme(WebKitWebContext* context, std::string root) {
  // The root is set before registering, so on_folder never sees it unset.
  g_root = std::move(root);
  register_scheme(context, "bench", on_folder);
}

void register_bare_scheme(WebKitWebContext* context, std::string results) {
  g_results = std::move(results);
  register_scheme(context, "bare", on_bare);
}

void start_stall_timer() {
  // Both are cleared first, so the first tick sets a baseline instead of measuring a gap from an
  // old time.
  g_last_tick = 0;
  g_longest_gap = 0;
  g_timeout_add_full(G_PRIORITY_DEFAULT, 1, on_tick, nullptr, nullptr);
}

void add_message_handlers(WebKitUserContentManager* manager) {
  // The detail after "::" limits each connection to one handler name; both names share on_message.
  g_signal_connect(manager, "script-message-with-reply-received::bench", G_CALLBACK(on_message), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "bench", nullptr);
  g_signal_connect(manager, "script-message-with-reply-received::benchw", G_CALLBACK(on_message), nullptr);
  // benchw is registered in the kRelayWorld world, so only scripts in that world, such as
  // kRelayScript, can post to it.
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "benchw", kRelayWorld);
}

}  // namespace bench
