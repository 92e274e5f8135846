// Answer heads as libcurl hands them to the client, line by line: the input
// split after each line feed, the first byte giving the head limit (in units
// of 16 bytes) and whether redirects are followed.
#include "platform/http_head.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::size_t limit = static_cast<std::size_t>(data[0] >> 1) * 16;
  platform::http::HeadReader reader(limit, data[0] & 1);
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  bool final_seen = false;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end == std::string_view::npos ? rest.size() : end + 1);
    rest.remove_prefix(line.size());
    switch (reader.line(line)) {
      case platform::http::HeadReader::Step::too_long:
        return 0;  // the client stops here
      case platform::http::HeadReader::Step::final_head:
        if (final_seen) std::abort();  // only one final head per request
        final_seen = true;
        break;
      case platform::http::HeadReader::Step::more:
        break;
    }
  }
  if (final_seen != reader.has_final()) std::abort();
  for (const auto& [name, value] : reader.headers().entries())
    if (name.find(':') != std::string::npos || value.find('\n') != std::string::npos) std::abort();
  return 0;
}
