// JSON as it passes through the control server: messages read with a bound
// on their nesting, and everything written compactly with object keys in
// byte order at every level.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace control {

// The deepest nesting of arrays and objects a message or an answer may have.
// Writing JSON recurses once per level; past this, a message is not JSON to
// the server, and an answer is no answer.
inline constexpr std::size_t kMaxJsonDepth = 512;

// One JSON value, strict (a leading UTF-8 byte-order mark is passed over),
// nested no deeper than kMaxJsonDepth; none otherwise.
std::optional<nlohmann::json> parse_json_message(std::string_view text);

// True when arrays and objects nest deeper than `limit` (no recursion).
bool nested_deeper_than(const nlohmann::json& value, std::size_t limit);

// Compact, keys in byte order; text that is not UTF-8 is repaired.
std::string write_json(const nlohmann::json& value);

// {"error": {"code": code, "message": message}, "id": id, "jsonrpc": "2.0"}
nlohmann::json json_rpc_error(nlohmann::json id, std::int64_t code, std::string_view message);

}  // namespace control
