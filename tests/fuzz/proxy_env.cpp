// The proxy variables of the environment: the input, split at NUL bytes,
// gives the values of ALL_PROXY, all_proxy, HTTPS_PROXY, https_proxy,
// HTTP_PROXY, http_proxy, NO_PROXY and no_proxy in turn (fewer parts leave
// the rest unset).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "account/website.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char* const kNames[] = {"ALL_PROXY",  "all_proxy",  "HTTPS_PROXY", "https_proxy",
                                       "HTTP_PROXY", "http_proxy", "NO_PROXY",    "no_proxy"};
  std::map<std::string, std::string> env;
  std::size_t start = 0;
  for (const char* name : kNames) {
    if (start > size) break;
    const void* end = std::memchr(data + start, 0, size - start);
    const std::size_t stop = end ? static_cast<std::size_t>(static_cast<const uint8_t*>(end) - data) : size;
    env[name] = std::string(reinterpret_cast<const char*>(data) + start, stop - start);
    start = stop + 1;
  }
  const auto proxy = account::proxy_from_environment([&](const char* name) -> const char* {
    auto it = env.find(name);
    return it == env.end() ? nullptr : it->second.c_str();
  });
  // The first non-empty one of the six, and no proxy when there is none.
  const std::string* first = nullptr;
  for (int i = 0; i < 6 && !first; ++i) {
    auto it = env.find(kNames[i]);
    if (it != env.end() && !it->second.empty()) first = &it->second;
  }
  if (proxy.has_value() != (first != nullptr)) std::abort();
  if (proxy && proxy->url != *first) std::abort();
  return 0;
}
