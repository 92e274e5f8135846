// Small text helpers shared by the platform layer and the subsystems.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::text {

bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8, each maximal invalid subpart replaced by one U+FFFD
// (the replacement practice of the Unicode standard).
std::string utf8_lossy(std::string_view bytes);

// Percent-decoding over bytes: each "%" must be followed by two hexadecimal
// digits (either case); every other byte stands for itself ("+" stays "+").
// None when an escape is malformed. The result is not checked for UTF-8.
std::optional<std::string> percent_decode(std::string_view encoded);

// ASCII lower case; other bytes unchanged.
std::string ascii_lower(std::string_view s);

}  // namespace platform::text
