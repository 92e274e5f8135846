// Reading the heads of HTTP answers as libcurl hands them over: one line per
// call (status line, header lines, the blank line that ends a head), every
// answer of a request in turn (1xx answers, redirects, the final answer, then
// the final answer's trailers).
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/headers.hpp"

namespace platform::http {

class HeadReader {
 public:
  // max_head: bytes of status line, header lines and blank line per answer.
  // follows_redirects: a 3xx answer with a Location header is not final
  // (libcurl follows it and drops its body).
  HeadReader(std::size_t max_head, bool follows_redirects)
      : max_head_(max_head), follows_redirects_(follows_redirects) {}

  enum class Step {
    more,        // keep reading
    final_head,  // this blank line ended the final answer's head
    too_long,    // this answer's head is over max_head: stop the transfer
  };
  Step line(std::string_view line);

  // The answer being read (once final: the final answer).
  int status() const { return status_; }
  const Headers& headers() const { return headers_; }
  bool has_final() const { return final_; }

 private:
  std::size_t max_head_;
  bool follows_redirects_;
  bool in_head_ = false;  // a status line has started an answer
  bool final_ = false;    // the final head is complete: later lines are trailers
  std::size_t size_ = 0;
  int status_ = 0;
  Headers headers_;
};

}  // namespace platform::http
