#include "platform/http_client.hpp"

#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/http_head.hpp"
#include "platform/text.hpp"

namespace platform::http {
namespace {

// libcurl's global set-up, once per process, before the first handle.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) std::abort();
  });
}

std::atomic<bool>& aborting() {
  static std::atomic<bool> flag{false};
  return flag;
}

constexpr const char* kEnding = "the application is ending";

// libcurl calls it about once a second even while nothing arrives.
int on_progress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) { return aborting().load() ? 1 : 0; }

std::mutex& ca_mutex() {
  static std::mutex m;
  return m;
}
std::string& ca_file_setting() {
  static std::string path;
  return path;
}

// RFC 9110 token characters: what a method and a header name may hold.
bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                    std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

bool is_header_value(std::string_view s) {
  for (char c : s)
    if (c == '\r' || c == '\n' || c == '\0') return false;
  return true;
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

bool append(Slist& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (!grown) return false;
  (void)list.release();
  list.reset(grown);
  return true;
}

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlTextDeleter {
  void operator()(char* text) const { curl_free(text); }
};
using CurlText = std::unique_ptr<char, CurlTextDeleter>;

// A part of a parsed address, or none when it has none.
std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
  char* raw = nullptr;
  if (curl_url_get(url, part, &raw, 0) != CURLUE_OK || !raw) return std::nullopt;
  CurlText text(raw);
  return std::string(text.get());
}

// The host of an address as the client compares hosts: lower-cased, without
// one final "." (libcurl drops it before it compares); and the path and
// query as they go in the request line. None when the address cannot be
// read.
struct Address {
  std::string host;
  std::string target;
};
std::optional<Address> read_address(const char* text) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url || !text || curl_url_set(url.get(), CURLUPART_URL, text, 0) != CURLUE_OK) return std::nullopt;
  auto host = url_part(url.get(), CURLUPART_HOST);
  auto path = url_part(url.get(), CURLUPART_PATH);
  if (!host || !path) return std::nullopt;
  *host = platform::text::ascii_lower(*host);
  if (!host->empty() && host->back() == '.') host->pop_back();
  Address out{std::move(*host), std::move(*path)};
  if (auto query = url_part(url.get(), CURLUPART_QUERY)) out.target += "?" + *query;
  return out;
}

// A host name of letters, digits, "-" and ".": one the client can tell
// apart from another by its bytes.
bool is_plain_host(std::string_view host) {
  if (host.empty()) return false;
  for (const char c : host)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.')) return false;
  return true;
}

// The state of one send, shared with libcurl's callbacks.
struct Transfer {
  Transfer(CURL* easy, Request& request, std::size_t max_head, bool follows, std::size_t limit)
      : easy(easy), request(request), head(max_head, follows), limit(limit) {}
  CURL* easy;
  Request& request;
  HeadReader head;
  std::size_t limit;
  Response response;
  std::size_t body_start = 0;  // bytes of on_head's prefix
  std::string first_host;      // as read_address gives it; empty when unreadable
  int hops = 0;                // requests that went out
  bool head_too_long = false;
  bool body_too_long = false;
  bool hop_refused = false;
  std::exception_ptr failure;  // thrown inside a callback; rethrown after the transfer
};

// libcurl calls it before each request of the transfer is written (the
// first and every redirect's it follows), once the connection stands.
int on_request(void* user, char*, char*, int, int) {
  auto& t = *static_cast<Transfer*>(user);
  try {
    if (t.request.check_hop) {
      const char* url = nullptr;
      curl_easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &url);
      Hop hop;
      hop.url = url ? url : "";
      const auto address = read_address(url);
      if (address) hop.target = address->target;
      hop.authorized = !address || !is_plain_host(address->host) || !is_plain_host(t.first_host) ||
                       address->host == t.first_host;
      if (!t.request.check_hop(hop)) {
        t.hop_refused = true;
        return CURL_PREREQFUNC_ABORT;
      }
    }
    ++t.hops;
    return CURL_PREREQFUNC_OK;
  } catch (...) {
    t.failure = std::current_exception();
    return CURL_PREREQFUNC_ABORT;
  }
}

// Room for `prefix` + `size` bytes, when the sum fits and the memory is
// there; otherwise the body grows as it comes (and fails only when it cannot).
void reserve(Bytes& body, std::size_t prefix, std::size_t size) {
  if (size > body.max_size() || prefix > body.max_size() - size) return;
  try {
    body.reserve(prefix + size);
  } catch (const std::exception&) {
  }
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  try {
    switch (t.head.line(std::string_view(data, length))) {
      case HeadReader::Step::more:
        return length;
      case HeadReader::Step::too_long:
        t.head_too_long = true;
        return 0;
      case HeadReader::Step::final_head:
        break;
    }
    t.response.status = t.head.status();
    t.response.headers = t.head.headers();
    if (t.request.on_head) t.request.on_head(t.response, t.response.body);
    t.body_start = t.response.body.size();
    // A body announced above the limit is not read at all. A HEAD answer,
    // 204 and 304 carry none, whatever they announce.
    const bool bodiless = t.request.method == "HEAD" || t.response.status == 204 || t.response.status == 304;
    curl_off_t announced = -1;
    if (!bodiless && curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
        announced >= 0) {
      if (static_cast<std::uint64_t>(announced) > t.limit) {
        t.body_too_long = true;
        return 0;
      }
      reserve(t.response.body, t.body_start, static_cast<std::size_t>(announced));
    }
    return length;
  } catch (...) {
    t.failure = std::current_exception();
    return 0;
  }
}

// A body whose length was not announced (or was announced short) grows in
// the usual steps while it is small. Once it passes kSmallBody, it gets room
// up to its limit at once: the system backs only the pages the body fills,
// so the rest costs address space, not memory, and the body is never copied
// again to grow (a copy in a larger buffer would hold it twice). A limit
// above kRoomLimit leaves larger bodies to the usual steps.
constexpr std::size_t kSmallBody = 1024 * 1024;
constexpr std::size_t kRoomLimit = 256 * 1024 * 1024;

void make_room(Transfer& t, std::size_t kept) {
  if (t.body_start + kept <= t.response.body.capacity() || kept <= kSmallBody || t.limit > kRoomLimit) return;
  reserve(t.response.body, t.body_start, t.limit);
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  if (!t.head.has_final()) return length;  // never kept: not the final answer's
  const std::size_t kept = t.response.body.size() - t.body_start;
  if (length > t.limit - kept) {
    t.body_too_long = true;
    return 0;
  }
  try {
    make_room(t, kept + length);
    t.response.body.insert(t.response.body.end(), reinterpret_cast<const std::uint8_t*>(data),
                           reinterpret_cast<const std::uint8_t*>(data) + length);
  } catch (...) {
    t.failure = std::current_exception();
    return 0;
  }
  return length;
}

std::string describe(CURLcode code, const char* detail, long redirects) {
  if (code == CURLE_ABORTED_BY_CALLBACK) return kEnding;
  if (code == CURLE_UNSUPPORTED_PROTOCOL && redirects > 0)
    return "a redirect to an address that is not https was refused";
  if (detail && *detail) return detail;
  return curl_easy_strerror(code);
}

}  // namespace

Options::Options() : ca_file(default_ca_file()) {}

void abort_all_requests(bool abort) { aborting().store(abort); }

void set_default_ca_file(std::string path) {
  std::lock_guard lock(ca_mutex());
  ca_file_setting() = std::move(path);
}

std::string default_ca_file() {
  std::lock_guard lock(ca_mutex());
  return ca_file_setting();
}

struct Client::Impl {
  Options options;
  CURL* easy = nullptr;
  ~Impl() {
    if (easy) curl_easy_cleanup(easy);
  }
};

Client::Client(Options options) : impl_(std::make_unique<Impl>()) {
  global_init();
  impl_->options = std::move(options);
  impl_->easy = curl_easy_init();
  if (!impl_->easy) std::abort();  // out of memory
}

Client::~Client() = default;
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;

const Options& Client::options() const { return impl_->options; }

Result<Response> Client::send(Request request) {
  const Options& o = impl_->options;
  CURL* easy = impl_->easy;
  // Options of the previous request go; live connections stay.
  curl_easy_reset(easy);

  if (aborting().load()) return fail(kEnding);
  if (!is_token(request.method)) return fail("the request's method is not valid");
  Slist headers;
  bool has_accept = false;
  bool has_content_type = false;
  for (const auto& [name, value] : request.headers.entries()) {
    if (!is_token(name) || !is_header_value(value)) return fail("a request header is not valid");
    if (header_name_equal(name, "accept")) has_accept = true;
    if (header_name_equal(name, "content-type")) has_content_type = true;
    if (!append(headers, value.empty() ? name + ";" : name + ": " + value)) return fail("out of memory");
  }
  if (!has_accept && !append(headers, o.accept.empty() ? std::string("Accept:") : "Accept: " + o.accept))
    return fail("out of memory");
  if (!append(headers, "Expect:")) return fail("out of memory");
  const bool sends_body = request.method != "GET" && request.method != "HEAD";
  // libcurl would label a body as a form.
  if (sends_body && !has_content_type && !append(headers, "Content-Type:")) return fail("out of memory");

  const bool follows = o.max_redirects > 0;
  Transfer transfer(easy, request, o.max_head, follows, request.max_body.value_or(o.max_body));
  if (const auto first = read_address(request.url.c_str())) transfer.first_host = first->host;
  char detail[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, follows ? 1L : 0L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, o.max_redirects);
  curl_easy_setopt(easy, CURLOPT_UNRESTRICTED_AUTH, 0L);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(o.time_limit.count()));
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, on_request);
  curl_easy_setopt(easy, CURLOPT_PREREQDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(easy, CURLOPT_HEADEROPT, CURLHEADER_SEPARATE);
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (!o.user_agent.empty()) curl_easy_setopt(easy, CURLOPT_USERAGENT, o.user_agent.c_str());
  // An empty proxy keeps libcurl from taking one from the environment, and
  // an empty no-proxy list from taking NO_PROXY.
  curl_easy_setopt(easy, CURLOPT_PROXY, o.proxy ? o.proxy->url.c_str() : "");
  curl_easy_setopt(easy, CURLOPT_NOPROXY, o.proxy ? o.proxy->no_proxy.c_str() : "");
  if (!o.ca_file.empty()) {
    curl_easy_setopt(easy, CURLOPT_CAINFO, o.ca_file.c_str());
    curl_easy_setopt(easy, CURLOPT_PROXY_CAINFO, o.ca_file.c_str());
  }
  curl_easy_setopt(easy, CURLOPT_MAXCONNECTS, o.max_idle_connections);
  curl_easy_setopt(easy, CURLOPT_MAXAGE_CONN, static_cast<long>(o.max_idle_age.count()));

  static const char kEmpty[] = "";
  if (request.method == "GET") {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS,
                     request.body.empty() ? kEmpty : reinterpret_cast<const char*>(request.body.data()));
    if (request.method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  const CURLcode code = curl_easy_perform(easy);
  long redirects = 0;
  curl_easy_getinfo(easy, CURLINFO_REDIRECT_COUNT, &redirects);
  // Nothing of this request may reach the next one through the handle.
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);

  if (transfer.failure) std::rethrow_exception(transfer.failure);
  if (transfer.hop_refused) return fail(transfer.hops > 0 ? "a redirect was refused" : "the request was refused");
  if (transfer.head_too_long)
    return fail("the answer's head is over " + std::to_string(o.max_head) + " bytes");
  if (!transfer.head.has_final()) {
    if (code == CURLE_OK) return fail("the website sent no answer");
    return fail(describe(code, detail, redirects));
  }
  Response response = std::move(transfer.response);
  if (transfer.body_too_long)
    response.body_error = "the answer's body is over " + std::to_string(transfer.limit) + " bytes";
  else if (code != CURLE_OK)
    response.body_error = describe(code, detail, redirects);
  return response;
}

std::string status_text(int status) {
  static const std::pair<int, const char*> kReasons[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  for (const auto& [code, reason] : kReasons)
    if (code == status) return std::to_string(status) + " " + reason;
  return std::to_string(status);
}

}  // namespace platform::http
