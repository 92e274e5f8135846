// An HTTPS client on libcurl that knows nothing of what it talks to: one
// request at a time per client, with the limits of its options.
//
// What every request gets, whatever the options:
// - https only, for the first address and for every redirect (a redirect to
//   http, ftp or anything else fails the request, so no body goes in clear);
// - the Authorization header only to the first address's scheme, host and
//   port: a redirect elsewhere goes without it;
// - no Accept-Encoding (answers come uncompressed), no Expect, no cookies;
// - the proxy of the options, never one libcurl would find in the
//   environment, and no request header of the caller in a proxy's CONNECT;
// - TLS with certificate and host-name checks against the system's store,
//   or against the options' CA file in its place.
//
// Threads: a Client is used by one thread at a time (it holds one libcurl
// handle and its cache of idle connections, so requests of one client reuse
// connections). Different clients may be used on different threads at once.
// Every call blocks for the whole request: never on the main thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/bytes.hpp"
#include "platform/headers.hpp"
#include "platform/result.hpp"

namespace platform::http {

struct Proxy {
  std::string url;       // "http://host:port", "socks5://…"; without a scheme: http
  std::string no_proxy;  // hosts that go direct, comma-separated (libcurl's NO_PROXY rules); may be empty
};

struct Options {
  std::string user_agent;
  std::string accept = "*/*";  // sent unless the request names its own Accept
  // The whole request, from connecting until the last byte of the final
  // answer's body, redirects included. Zero: no limit. There is no other
  // time limit (no connect or idle limit of its own).
  std::chrono::milliseconds time_limit{60'000};
  // Redirects followed per request; one more fails the request. Zero: a
  // redirect is an answer like any other.
  long max_redirects = 10;
  // Bytes of status line and headers per answer (each redirect's and the
  // final one); a longer head fails the request.
  std::size_t max_head = 64 * 1024;
  // Bytes of the final answer's body kept, unless the request sets its own.
  // A longer body, or a Content-Length above it, ends the transfer and marks
  // the answer's body as not read (Response::body_error). The body is kept in
  // one buffer that is not copied to grow: sized from the Content-Length
  // (libcurl's reading of it) when there is one; without one, a body past
  // 1 MiB gets room up to the limit at once (for limits up to 256 MiB),
  // which the system backs only as far as the body fills it.
  std::size_t max_body = 10 * 1024 * 1024;
  std::optional<Proxy> proxy;  // none: every request goes direct
  // A PEM file of the certificates to trust in place of the system's store.
  // Empty: the system's store. Defaults to default_ca_file().
  std::string ca_file;
  // The cache of idle connections: at most this many, none older than this.
  long max_idle_connections = 10;
  std::chrono::seconds max_idle_age{15};

  Options();
};

// The CA file that new Options trust in place of the system's store. Empty
// in the program: only test programs set it (testshell from PN_TEST_CA_FILE,
// the client tests with their website's CA), once, before any client is
// built. Any thread.
void set_default_ca_file(std::string path);
std::string default_ca_file();

// Any thread: every request in flight fails within about a second, and
// every later one at once, with "the application is ending" (the platform
// calls it when the event loop has ended, so running tasks finish). false
// lets requests run again (for tests).
void abort_all_requests(bool abort = true);

struct Response;

// One request of a send on its way out: the first address's, or a
// redirect's that the client is about to follow.
struct Hop {
  std::string url;
  // The path and query as they go in the request line.
  std::string target;
  // The request's Authorization header goes with it: the host is the first
  // address's (letter case and a final "." aside), or one the client cannot
  // tell apart from it (a name with bytes other than letters, digits, "-"
  // and "."). Only hops to a plainly different host go without it.
  bool authorized = false;
};

struct Request {
  std::string method = "GET";  // GET, POST or another method, sent as given
  std::string url;
  // Sent as given, in order. A header with an empty value is sent empty
  // ("Content-Type;" in libcurl's terms). Names and values with CR, LF or NUL
  // fail the request before anything is sent. Without a Content-Type, a body
  // goes without one.
  Headers headers;
  // Sent with every method but GET and HEAD; a POST with no bytes sends
  // Content-Length: 0.
  Bytes body;
  // The body limit of this request, in place of the options'.
  std::optional<std::size_t> max_body;
  // Called once the final answer's head has arrived (never for a redirect or
  // a 1xx answer), before any of its body is kept, on the calling thread. It
  // may put bytes into `body` that are to come first: the answer's body is
  // appended after them (the limit counts only the answer's bytes).
  std::function<void(const Response& head, Bytes& body)> on_head;
  // Called before each request of the send goes out (the first address's
  // and every redirect's), once its connection stands and before any byte of
  // the request is written, on the calling thread. false ends the send
  // there, with nothing of that request sent: a failure, "a redirect was
  // refused" (or, for the first address, "the request was refused").
  std::function<bool(const Hop& hop)> check_hop;
};

struct Response {
  int status = 0;
  Headers headers;  // the final answer's, in order, names as the server sent them
  Bytes body;
  // Set when the head arrived but the body could not be read whole: it was
  // over the limit, the time limit struck, or the connection was lost. The
  // text describes it like a transport failure.
  std::optional<std::string> body_error;
};

class Client {
 public:
  explicit Client(Options options = {});
  ~Client();
  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends the request and waits for the final answer. Every status is an
  // answer; the failure (the text of what went wrong, for people) is only
  // for a request that got no final head: it could not be sent, the
  // connection or TLS failed, a redirect was refused or one too many, a head
  // was too long, or the time limit struck first. The text never holds a
  // request header's value.
  Result<Response> send(Request request);

  const Options& options() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// "404 Not Found": the status and its standard reason phrase (the number
// alone for a status without one).
std::string status_text(int status);

}  // namespace platform::http
