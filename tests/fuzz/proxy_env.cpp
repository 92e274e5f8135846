// The proxy variables of the environment: the input, split at NUL bytes,
// gives the values of ALL_PROXY, all_proxy, HTTPS_PROXY, https_proxy,
// HTTP_PROXY, http_proxy, NO_PROXY and no_proxy in turn (fewer parts leave
// the rest unset).
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "account/website.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char* const kNames[] = {"ALL_PROXY",  "all_proxy",  "HTTPS_PROXY", "https_proxy",
                                       "HTTP_PROXY", "http_proxy", "NO_PROXY",    "no_proxy"};
  std::map<std::string, std::string> env;
  const auto parts = fuzz::split(fuzz::text(data, size));
  for (std::size_t i = 0; i < parts.size() && i < 8; ++i) env[kNames[i]] = parts[i];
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
  PN_FUZZ_CHECK(proxy.has_value() == (first != nullptr), "a proxy without a variable, or none with one");
  PN_FUZZ_CHECK(!proxy || proxy->url == *first, fuzz::shown(proxy->url));
  // Both lists, in that order, whatever they hold.
  if (proxy) {
    std::string lists;
    for (const char* name : {"NO_PROXY", "no_proxy"}) {
      auto it = env.find(name);
      if (it == env.end() || it->second.empty()) continue;
      if (!lists.empty()) lists += ",";
      lists += it->second;
    }
    PN_FUZZ_CHECK(proxy->no_proxy == lists, fuzz::shown(proxy->no_proxy));
  }
  return 0;
}
