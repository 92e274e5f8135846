/*
 * Parses the shell's JSON strictly and words type mismatches the way the record readers report
 * them. parse_strict rejects a leading byte-order mark, malformed text and any repeated member
 * name, and describe and type_error build the message text.
 */
#include "common/json_read.hpp"

#include <optional>

namespace common::json {

platform::Result<json> parse_strict(std::string_view text) {
  // The parser itself passes over a leading byte-order mark; the shell's
  // files must not have one.
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF)
    return platform::fail("expected value at line 1 column 1");
  auto value = platform::json_text::parse(text);
  if (!value) return platform::fail("invalid JSON");
  std::optional<std::string> duplicate;  // the first name given twice; "" is a name too
  (void)platform::json_text::find_duplicates(text, [&](const platform::json_text::Duplicate& d) {
    duplicate = d.name;
    return false;
  });
  if (duplicate) return platform::fail("duplicate field `" + *duplicate + "`");
  return value;
}

std::string describe(const json& value) {
  // Signed and unsigned integers share one wording, so both read as integer `5` for the value 5.
  switch (value.type()) {
    case json::value_t::string:
      return "string " + value.dump();
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case json::value_t::boolean:
      // Booleans are spelled out here instead of dumped, so the text is true or false.
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case json::value_t::null:
      return "null";
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::string type_error(const json& value, std::string_view expected) {
  return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

}  // namespace common::json
