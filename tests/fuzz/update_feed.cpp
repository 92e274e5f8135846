// The update feed's answer: the release description as the check reads it,
// the package it names for this build, and the same bytes as a feed address
// with its placeholders filled in.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.hpp"
#include "platform/updater_feed.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace platform::updater;
  const auto body = fuzz::text(data, size);
  const std::vector<std::string> keys = {"linux-x86_64-tar", "linux-x86_64"};
  auto release = read_release(body);
  if (release) {
    // What was read holds what the reader promises.
    PN_FUZZ_CHECK(!release->pub_date || is_rfc3339(*release->pub_date), *release->pub_date);
    PN_FUZZ_CHECK(parse_version(release->version.text).has_value(), release->version.text);
    auto package = package_of(release.value(), keys);
    if (release->platforms && !package) {
      for (const auto& key : keys) PN_FUZZ_CHECK(!release->platforms->count(key), key);
      PN_FUZZ_CHECK(package.error().find("`linux-x86_64-tar`, `linux-x86_64`") != std::string::npos,
                    package.error());
    }
    if (!release->platforms)
      PN_FUZZ_CHECK(package.ok() == (release->url && release->signature), fuzz::shown(body));
  }
  (void)is_absolute_address(fill_placeholders(body, FeedValues{"0.4.0", "linux", "x86_64", "tar"}));
  return 0;
}
