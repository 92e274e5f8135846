#include "platform/http_head.hpp"

#include <string>

namespace platform::http {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// "HTTP/1.1 200 OK", "HTTP/2 404": the three digits after the version; 0
// when the line has none.
int parse_status(std::string_view line) {
  const auto space = line.find(' ');
  if (space == std::string_view::npos) return 0;
  std::string_view rest = line.substr(space + 1);
  if (rest.size() < 3) return 0;
  int status = 0;
  for (int i = 0; i < 3; ++i) {
    if (rest[i] < '0' || rest[i] > '9') return 0;
    status = status * 10 + (rest[i] - '0');
  }
  return status;
}

bool is_blank(std::string_view line) { return line == "\r\n" || line == "\n" || line.empty(); }

}  // namespace

HeadReader::Step HeadReader::line(std::string_view line) {
  if (final_) return Step::more;  // trailers of the final answer
  if (!in_head_) {
    // A new answer begins with its status line.
    in_head_ = true;
    size_ = 0;
    headers_ = Headers();
    status_ = line.substr(0, 5) == "HTTP/" ? parse_status(line) : 0;
    size_ += line.size();
    return size_ > max_head_ ? Step::too_long : Step::more;
  }
  size_ += line.size();
  if (size_ > max_head_) return Step::too_long;
  if (is_blank(line)) {
    in_head_ = false;
    const bool informational = status_ >= 100 && status_ < 200;
    const bool followed = follows_redirects_ && status_ >= 300 && status_ < 400 && headers_.find("location");
    if (informational || followed) return Step::more;
    final_ = true;
    return Step::final_head;
  }
  // An obsolete continuation line (leading space or tab) is not a header.
  if (line.front() == ' ' || line.front() == '\t') return Step::more;
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return Step::more;
  headers_.add(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
  return Step::more;
}

}  // namespace platform::http
