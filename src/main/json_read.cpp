/*
 * Strict JSON reading for the shell's files, plus the wording of its type errors. parse_strict
 * rejects a leading byte-order mark, then parses with a callback that keeps one set of keys for
 * each object still open. A key repeated within one object is caught, while the same key in a
 * sibling or nested object is not. describe and type_error build the phrases used in messages:
 * type_error(5, "a string") gives "invalid type: integer `5`, expected a string".
 */
#include "main/json_read.hpp"

#include <set>
#include <vector>

namespace shell::json {

platform::Result<json> parse_strict(std::string_view text) {
  // The parser itself passes over a leading byte-order mark; the shell's
  // files must not have one.
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF)
    return platform::fail("expected value at line 1 column 1");

  // A stack of key sets, one for each object still open, with the innermost object at the back.
  std::vector<std::set<std::string>> seen;
  std::string duplicate;
  auto watch = [&](int /*depth*/, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        seen.emplace_back();
        break;
      case json::parse_event_t::object_end:
        if (!seen.empty()) seen.pop_back();
        break;
      case json::parse_event_t::key:
        // insert reports false when this object already holds the key; only the first repeat is
        // kept, so {"a":1,"a":2,"a":3} reports `a`.
        if (!seen.empty() && !seen.back().insert(parsed.get<std::string>()).second && duplicate.empty())
          duplicate = parsed.get<std::string>();
        break;
      default:
        break;
    }
    // Returning true keeps every value, so the callback only observes and never prunes the result.
    return true;
  };
  // With exceptions off, malformed text yields a discarded value instead of throwing.
  json value = json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/false);
  if (value.is_discarded()) return platform::fail("invalid JSON");
  // Checked only after a successful parse, so a syntax error is reported before any duplicate.
  if (!duplicate.empty()) return platform::fail("duplicate field `" + duplicate + "`");
  return value;
}

std::string describe(const json& value) {
  switch (value.type()) {
    case json::value_t::string:
      // dump keeps the quotes and escapes, so the text a gives: string "a".
      return "string " + value.dump();
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case json::value_t::boolean:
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

}  // namespace shell::json
