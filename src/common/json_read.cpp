#include "common/json_read.hpp"

#include <optional>
#include <set>
#include <unordered_set>
#include <vector>

namespace common::json {

platform::Result<json> parse_strict(std::string_view text) {
  // The parser itself passes over a leading byte-order mark; the shell's
  // files must not have one.
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF)
    return platform::fail("expected value at line 1 column 1");

  std::vector<std::set<std::string>> seen;
  std::optional<std::string> duplicate;  // the first name given twice; "" is a name too
  auto watch = [&](int /*depth*/, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        seen.emplace_back();
        break;
      case json::parse_event_t::object_end:
        if (!seen.empty()) seen.pop_back();
        break;
      case json::parse_event_t::key:
        if (!seen.empty() && !seen.back().insert(parsed.get<std::string>()).second && !duplicate)
          duplicate = parsed.get<std::string>();
        break;
      default:
        break;
    }
    return true;
  };
  json value = json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/false);
  if (value.is_discarded()) return platform::fail("invalid JSON");
  if (duplicate) return platform::fail("duplicate field `" + *duplicate + "`");
  return value;
}

namespace {

// Follows the pointer of the value being read through a SAX parse, as one
// text that each level cuts back to its own part: every member name and
// element index is written once, so the walk costs time in proportion to the
// text, however deep it nests or often it repeats.
class DuplicateFinder : public nlohmann::json_sax<json> {
 public:
  std::vector<std::string> found;

  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool string(string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  bool start_object(std::size_t) override { return open(true); }
  bool key(string_t& name) override {
    auto& level = levels_.back();
    path_.resize(level.base);
    path_ += '/';
    escape_into(path_, name);
    if (!level.keys.insert(name).second && path_.size() <= kLongestDuplicate &&
        reported_.insert(path_).second)
      found.push_back(path_);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    found.clear();
    return false;
  }

 private:
  struct Level {
    bool object;
    std::size_t base;                      // where this container's part of the pointer ends
    std::size_t index = 0;                 // the next element's index (arrays)
    std::unordered_set<std::string> keys;  // the names met so far (objects)
  };

  static void escape_into(std::string& out, const std::string& name) {
    for (char c : name) {
      if (c == '~') out += "~0";
      else if (c == '/') out += "~1";
      else out += c;
    }
  }
  // A value begins: inside an array, its index ends the pointer.
  bool value() {
    if (!levels_.empty() && !levels_.back().object) ++levels_.back().index;
    return true;
  }
  bool open(bool object) {
    if (!levels_.empty() && !levels_.back().object) {
      auto& level = levels_.back();
      path_.resize(level.base);
      path_ += '/';
      path_ += std::to_string(level.index++);
    }
    levels_.push_back({object, path_.size(), 0, {}});
    return true;
  }
  bool close() {
    levels_.pop_back();
    return true;
  }

  std::vector<Level> levels_;
  std::string path_;  // the pointer of the member or element being read
  std::unordered_set<std::string> reported_;
};

}  // namespace

std::vector<std::string> duplicate_members(std::string_view text) {
  DuplicateFinder finder;
  if (!json::sax_parse(text.begin(), text.end(), &finder)) return {};
  return finder.found;
}

std::string describe(const json& value) {
  switch (value.type()) {
    case json::value_t::string:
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

}  // namespace common::json
