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
#pragma once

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
};

// Writes the answer's date: IMF-fixdate, "Sun, 06 Nov 1994 08:49:37 GMT".
std::string http_date(std::int64_t unix_seconds);

// The product token of the `Server` header: "plenwick-control/" and the
// program's version.
const std::string& server_token();

class HttpServer {
 public:
  // Called on one of the server's I/O threads for each request read whole;
  // must not block (it answers at once or hands the exchange on).
  using Handler = std::function<void(std::shared_ptr<HttpExchange>)>;

  // Binds 127.0.0.1 at `port` (0: a free port the system picks) and listens;
  // nothing is accepted before serve().
  static platform::Result<std::shared_ptr<HttpServer>> listen(std::uint16_t port, unsigned io_threads = 2);

  // Stops as unblock() does and lets go of its threads once the answers being
  // written are out (bounded). On one of its own threads (the last holder let
  // go inside the handler) that wait happens on a thread of its own.
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  std::uint16_t port() const { return port_; }

  // Once: starts accepting and reading, with `handler` for every request.
  void serve(Handler handler);

  // Any thread: closes the listening socket (before it returns, unless called
  // on one of the server's own threads) and every connection that is not
  // waiting for an answer; no request reaches the handler from then on.
  // Answers to requests already handed over still go out; their connections
  // close after them.
  void unblock();

  struct Core;

 private:
  HttpServer(std::shared_ptr<Core> core, std::uint16_t port);
  std::shared_ptr<Core> core_;
  std::uint16_t port_;
};

}  // namespace control
