// The control server's small HTTP server: Boost.Beast on Boost.Asio,
// listening on 127.0.0.1 only, with I/O threads of its own.
//
// It reads requests (RequestReader), answers what the HTTP layer refuses
// itself (400, 417, 500, 505), and hands every other request, whole, to its
// handler. Each request is answered through its exchange, from any thread; requests on one connection are read one after the other,
// so their answers go out in the order they came. The wire rules: a status
// line of the request's version with the standard reason, `Server` and an
// IMF-fixdate `Date` on every answer, bodies by Content-Length or, to
// HTTP/1.1 clients from 32768 bytes on, chunked in pieces of 8192, no body
// for HEAD, persistence as HTTP/1.1 defines it. A connection closes after a
// refusal by half-closing and reading what the client still sends, for a
// bounded time, so the answer is not lost to a reset.
//
// Bounds, so no local client can take the program's memory or descriptors:
// every socket the server holds, from its accept to its close (reading,
// waiting for its answer, writing, draining after a refusal), counts
// against connection_bound(). At the bound nothing more is accepted; when a
// connection waits in the listen backlog, the one that can best spare its
// place (one draining, else the reading one idle longest) is closed first,
// so a client with the token still gets in. A connection closes after
// kIdleTime without a request, when a request has not arrived whole within
// kRequestTime of its first byte, or when an answer could not be written
// within kWriteTime. An idle connection holds a read buffer of 1 KiB only:
// more than that is read into the I/O thread's own buffer as it arrives.
// While a request waits for its answer the connection watches for its
// client resetting it, and tells the exchange; a client that only ends its
// sending side still gets its answer, and the connection closes after it.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "control/http_reader.hpp"
#include "platform/result.hpp"

namespace control {

// A connection with no request under way closes after this long.
inline constexpr auto kIdleTime = std::chrono::seconds(60);
// A request's head and body must have arrived this long after its first byte.
inline constexpr auto kRequestTime = std::chrono::seconds(30);
// An answer must have been written within this long.
inline constexpr auto kWriteTime = std::chrono::seconds(30);

// Descriptors that stay for everything but the control server at the
// least: windows, their engine, files.
inline constexpr std::size_t kDescriptorReserve = 64;
inline constexpr std::size_t kLeastConnections = 16;
inline constexpr std::size_t kMostConnections = 4096;

// The most sockets a server holds at once: half the soft limit of open
// descriptors, leaving at least kDescriptorReserve, at most
// kMostConnections. A limit that leaves fewer than kLeastConnections fails
// with a text that says so.
platform::Result<std::size_t> connection_bound();

struct HttpResponse {
  unsigned status = 200;
  // Sent after `Server` and `Date`, in this order. A `Connection: close`
  // among them closes the connection after the answer.
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;  // none: no body (a 204, a 202, a refusal without one)
};

// One request and its one answer.
class HttpExchange {
 public:
  virtual ~HttpExchange() = default;
  virtual HttpRequest& request() = 0;
  // Any thread. The first answer counts; later ones are ignored. An exchange
  // dropped without an answer closes its connection. An exchange must not
  // outlive its server.
  virtual void respond(HttpResponse response) = 0;
  // Any thread: `gone` runs once, on one of the server's threads, when the
  // client resets its connection before the answer has gone out (at once
  // when it already has). It does not run once an answer was given, nor
  // when the client only ends its sending side.
  virtual void on_client_gone(std::function<void()> gone) { (void)gone; }
};

// Writes the answer's date: IMF-fixdate, "Sun, 06 Nov 1994 08:49:37 GMT".
std::string http_date(std::int64_t unix_seconds);

// The product token of the `Server` header: "plenwick-control/" and the
// program's version. Never destroyed: the server's threads may read it up to
// the very end.
const std::string& server_token();

class HttpServer {
 public:
  // Called on one of the server's I/O threads for each request read whole;
  // must not block (it answers at once or hands the exchange on).
  using Handler = std::function<void(std::shared_ptr<HttpExchange>)>;

  // Binds 127.0.0.1 at `port` (0: a free port the system picks) and listens;
  // nothing is accepted before serve(). Fails with connection_bound()'s text
  // when the descriptor limit is too low.
  static platform::Result<std::shared_ptr<HttpServer>> listen(std::uint16_t port, unsigned io_threads = 2);

  // Stops as unblock() does and lets go of its threads once the answers being
  // written are out (bounded by kWriteTime and the drain after a close). On
  // one of its own threads (the last holder let go inside the handler) the
  // threads are let go without a wait; they end by themselves.
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  std::uint16_t port() const { return port_; }

  // Once: starts accepting and reading, with `handler` for every request and
  // `keep_body` (may be empty) deciding on each head whether its body is kept
  // (RequestReader::set_head_filter). Fails when not one I/O thread could be
  // started; fewer than asked serve all the same.
  platform::Status serve(Handler handler, RequestReader::HeadFilter keep_body = nullptr);

  // Any thread: the executor of the server's I/O threads, for timers.
  boost::asio::any_io_executor executor() const;

  // Any thread: closes the listening socket (before it returns, unless called
  // on one of the server's own threads) and every connection that is not
  // waiting for an answer; no request reaches the handler from then on.
  // Answers to requests already handed over still go out; their connections
  // close after them.
  void unblock();

  // Not on one of the server's threads: the end of the program. Stops as
  // unblock() does, waits up to `limit` for its connections to close (the
  // answers being written go out), then ends its threads and waits for them:
  // none of them runs again, whatever still holds the server.
  void finish(std::chrono::milliseconds limit);

  struct Core;

 private:
  HttpServer(std::shared_ptr<Core> core, std::uint16_t port);
  std::shared_ptr<Core> core_;
  std::uint16_t port_;
};

}  // namespace control
