// The one reading of JSON text that every file, feed and command body of the
// shell gets: nlohmann's plain parser with a bound on nesting, and a finder
// of members named twice. Both cost time and memory in proportion to the
// text, whatever its shape (nlohmann's parse with a callback does not: it
// walks the whole parent again at the end of every object member).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.hpp"

namespace platform::json_text {

// How deep arrays and objects may nest. The parsed value may then be walked
// recursively (copied, compared, written out) with room to spare on any
// thread's stack; nothing the shell reads nests nearly as deep.
inline constexpr std::size_t kMaxDepth = 512;

// Parses text as exactly one JSON value (white space around it allowed).
// Fails with the parser's own message, shortened so that the text is never
// echoed back whole, or "arrays and objects nested more than 512 levels
// deep". A member named twice keeps its later value.
Result<nlohmann::json> parse(std::string_view text);

// Called with each member of the top-level object as its value ends, in the
// text's order (a name given twice comes twice); false stops the parse.
using MemberHandler = std::function<bool(const std::string& name, nlohmann::json&& value)>;

// As parse(), but when the text is an object its members go to `member`
// one by one instead of into the result, which is then an empty object.
// A parse that `member` stopped fails with "stopped".
Result<nlohmann::json> parse(std::string_view text, const MemberHandler& member);

// A member named a second time in its object: its JSON pointer
// ("/opts/title", valid while the call lasts), its name, and the nesting
// level of its object (1 for the top-level object).
struct Duplicate {
  std::string_view pointer;
  const std::string& name;
  std::size_t depth;
};

// Calls `found` for every member that repeats a name of its object, in the
// text's order (a name given three times comes twice); false from `found`
// ends the walk. False for malformed text, and for text nested deeper than
// kMaxDepth (the walk stops at the first level too many).
bool find_duplicates(std::string_view text, const std::function<bool(const Duplicate&)>& found);

// The longest pointer duplicate_members() reports. Every member a record
// reader looks for lies far shallower and has a far shorter name; leaving
// the longer ones out keeps the list in proportion to the text.
inline constexpr std::size_t kLongestDuplicate = 128;

// The pointers of the members that the text names a second time, each once,
// in the order first met; pointers longer than kLongestDuplicate bytes are
// left out. Empty for malformed text and for text nested deeper than
// kMaxDepth.
std::vector<std::string> duplicate_members(std::string_view text);

// True when some member of an object at nesting level `depth` is named twice.
bool has_duplicate_at(std::string_view text, std::size_t depth);

}  // namespace platform::json_text
