// The update feed: the values put into its address, the release description
// it answers with, and the package a newer release offers this build.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"
#include "platform/updater_version.hpp"

namespace platform::updater {

// What the placeholders of a feed address stand for.
struct FeedValues {
  std::string current_version;  // "{{current_version}}": the program's own version
  std::string target;           // "{{target}}": the operating system, "linux"
  std::string arch;             // "{{arch}}": the processor, "x86_64"
  std::string bundle_type;      // "{{bundle_type}}": the package kind of the build, "tar"
};

// The address with every placeholder replaced, wherever it stands: first the
// percent-encoded forms ("%7B%7Btarget%7D%7D", upper-case hexadecimal), then
// the plain ones, each in the order current_version, target, arch,
// bundle_type.
std::string fill_placeholders(std::string_view address, const FeedValues& values);

// The platform keys a release's `platforms` is searched for, in order:
// "{target}-{arch}-{bundle_type}", then "{target}-{arch}".
std::vector<std::string> platform_keys(const FeedValues& values);

// True for a valid absolute address (a scheme and, for https, a host).
bool is_absolute_address(std::string_view address);

struct PlatformEntry {
  std::string url;
  std::string signature;
};

// A release description as the feed gives it.
struct Release {
  Version version;  // `version`, or `name`, with every leading "v" removed
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // an RFC 3339 date and time
  // Present when the description has `platforms`; then `url` and
  // `signature` at the top are not used.
  std::optional<std::map<std::string, PlatformEntry>> platforms;
  std::optional<std::string> url;
  std::optional<std::string> signature;
};

// Reads the body of a feed's answer: one JSON object (no member named twice)
// with `version` (or `name`, not both), optional `notes`, `pub_date`,
// `platforms` (key -> {url, signature}), `url` and `signature`; null counts
// as absent for the optional members, and other members are skipped. The
// error says what is wrong.
Result<Release> read_release(std::string_view body);

// The package of a newer release: from the first key of `keys` that
// `platforms` holds (failing with a text that names every key tried), or,
// without `platforms`, the top-level `url` and `signature`.
Result<PlatformEntry> package_of(const Release& release, const std::vector<std::string>& keys);

// RFC 3339: "YYYY-MM-DDTHH:MM:SS", optional fraction, then "Z" or an
// offset "+HH:MM" / "-HH:MM"; "T" and "Z" in either case; every field in
// range (days by month and leap year, a leap second 60).
bool is_rfc3339(std::string_view text);

}  // namespace platform::updater
