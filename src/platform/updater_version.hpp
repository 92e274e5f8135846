// Versions of releases: semantic versions (major.minor.patch, an optional
// pre-release after "-" and build metadata after "+") in semantic-version
// order.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::updater {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;  // dot-separated identifiers; empty: a release
  std::string build;             // without its "+"; never compared
  std::string text;              // the version as parsed
};

// A strict semantic version: numbers without leading zeros that fit 64 bits,
// pre-release identifiers of [0-9A-Za-z-] (numeric ones without leading
// zeros), build identifiers of [0-9A-Za-z-]; no empty identifier.
std::optional<Version> parse_version(std::string_view text);

// A release's version as a feed writes it: every leading "v" removed, the
// rest a semantic version.
std::optional<Version> parse_release_version(std::string_view text);

// Semantic-version precedence: build metadata is ignored, so two versions
// that differ only there are equal and neither is newer.
std::strong_ordering compare_versions(const Version& a, const Version& b);

}  // namespace platform::updater
