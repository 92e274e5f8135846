// The one reading that every JSON body of a command gets before any command
// sees it. Needs no backend: the channel of every backend uses it, and tests
// and fuzz targets call it as it is.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string_view>

#include "platform/json_text.hpp"
#include "platform/result.hpp"

namespace platform {

// How deep arrays and objects may nest in a command's body. The parsed value
// may then be walked recursively (copied, compared, written out) with room
// to spare on any thread's stack; no argument of any command nests nearly
// as deep.
inline constexpr std::size_t kMaxBodyDepth = json_text::kMaxDepth;

// Parses a command's body as exactly one JSON value, in time and memory in
// proportion to its length, whatever its shape. Fails with the reason: the
// parser's own message (shortened, so that a body is never echoed back
// whole), or "arrays and objects nested more than 512 levels deep".
Result<nlohmann::json> parse_command_body(std::string_view text);

}  // namespace platform
