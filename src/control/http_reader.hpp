// Reading HTTP/1.x requests off a connection, as the bytes come, without the
// socket: Beast's request parser with the control server's limits and the
// rules for what the HTTP layer answers itself.
//
// One reader per connection, used from one thread at a time. The connection
// feeds it what it read (`receive`, `end_of_input`) and asks `next()` what to
// do: read more, send the interim 100 Continue, hand over a whole request, or
// refuse and close. Requests that arrive back to back on one connection come
// out one by one, in order.
//
// Limits: the request line and header fields together, and a chunked body's
// trailer counted with them, hold at most kHeaderLimit bytes (past it: 400);
// so does each chunk-size line. A body is read up to kBodyLimit and one byte.
// What the reader keeps between requests is released, so an idle connection
// costs next to nothing.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/headers.hpp"

namespace control {

// Bodies of up to 4 MiB are read; one byte more makes the request too large.
inline constexpr std::size_t kBodyLimit = 4 * 1024 * 1024;
// The most bytes of a request line and its header fields, with the trailer of
// a chunked body counted against the same limit.
inline constexpr std::size_t kHeaderLimit = 16 * 1024;

struct HttpRequest {
  std::string method;  // as sent (letter case kept)
  std::string target;  // path and query as sent
  unsigned version = 11;  // 10 or 11
  platform::Headers headers;  // in order, every field
  std::string body;
  // The body would pass the limit: nothing of it was kept, and the connection
  // ends after the answer.
  bool too_large = false;
  // The head filter refused the body: it was read and counted against the
  // limit, but nothing of it was kept.
  bool body_dropped = false;
  // Whether the connection may stay open after the answer, by the version and
  // the request's Connection header.
  bool keep_alive = false;
};

class RequestReader {
 public:
  enum class Event {
    NeedMore,      // read more bytes (or report the end of input)
    SendContinue,  // write "100 Continue", then ask again
    Request,       // a whole request: take_request()
    Refuse,        // answer refusal_status() and close
    Done,          // the peer has ended and nothing is left to answer
  };

  RequestReader();
  ~RequestReader();
  RequestReader(const RequestReader&) = delete;
  RequestReader& operator=(const RequestReader&) = delete;

  // Bytes as they came off the connection.
  void receive(std::string_view bytes);
  // The peer will send nothing more.
  void end_of_input();
  // Bytes received and not yet read into a request.
  std::size_t buffered() const;
  // No byte of a next request has come yet.
  bool between_requests() const;

  // Decides, once a request's header has passed the HTTP layer's own checks
  // and before its body is read, whether the body is kept (true) or only
  // counted against the limit (false). Without one every body is kept.
  using HeadFilter = std::function<bool(const HttpRequest& head)>;
  void set_head_filter(HeadFilter keep_body);

  Event next();

  // After Event::Request. A request that is too large ends the reading.
  HttpRequest take_request();
  // After Event::Refuse: 400 (a malformed request line or header, or framing
  // that is not plain: two lengths, a length beside chunked coding, a coding
  // other than chunked; a header, a chunk-size line or a trailer past the
  // limit; anything the parser itself cannot take), 417 (an expectation other than 100-continue), 500
  // (the body could not be read) or 505 (a version other than 1.0 and 1.1).
  unsigned refusal_status() const;
  // The version to answer a refusal with: the request's, when it was 1.0 or
  // 1.1, else 1.1.
  unsigned refusal_version() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace control
