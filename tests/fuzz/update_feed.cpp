// The update feed's release description, as the check reads it, and the
// package it names for this build.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/updater_feed.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace platform::updater;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto release = read_release(body);
  if (release) {
    auto package = package_of(release.value(), {"linux-x86_64-tar", "linux-x86_64"});
    if (package) (void)is_absolute_address(package->url);
    if (release->pub_date && !is_rfc3339(*release->pub_date)) __builtin_trap();
  }
  // The same bytes as a feed address.
  (void)is_absolute_address(fill_placeholders(body, FeedValues{"0.4.0", "linux", "x86_64", "tar"}));
  return 0;
}
