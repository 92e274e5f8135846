// Answer heads as libcurl hands them to the client, line by line: the input
// split after each line feed, the first byte giving the head limit (in units
// of 16 bytes) and whether redirects are followed.
#include "platform/http_head.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::size_t limit = static_cast<std::size_t>(data[0] >> 1) * 16;
  platform::http::HeadReader reader(limit, data[0] & 1);
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  bool final_seen = false;
  std::size_t total = 0;  // bytes given so far: never fewer than one answer's
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end == std::string_view::npos ? rest.size() : end + 1);
    rest.remove_prefix(line.size());
    const bool trailer = final_seen;
    total += line.size();
    switch (reader.line(line)) {
      case platform::http::HeadReader::Step::too_long:
        PN_FUZZ_CHECK(!trailer && total > limit, "a head within the limit refused");
        return 0;  // the client stops here
      case platform::http::HeadReader::Step::final_head:
        PN_FUZZ_CHECK(!final_seen, "a second final head");
        final_seen = true;
        break;
      case platform::http::HeadReader::Step::more:
        break;
    }
  }
  PN_FUZZ_CHECK(final_seen == reader.has_final(), "has_final disagrees");
  for (const auto& [name, value] : reader.headers().entries())
    PN_FUZZ_CHECK(name.find(':') == std::string::npos && value.find('\n') == std::string::npos,
                  fuzz::shown(name) + ": " + fuzz::shown(value));
  return 0;
}
