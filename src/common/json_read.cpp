#include "common/json_read.hpp"

#include <optional>
#include <set>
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

// Follows the path of each value through a SAX parse.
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
  bool start_object(std::size_t) override {
    enter();
    levels_.push_back({true, {}, 0, {}});
    return true;
  }
  bool key(string_t& name) override {
    auto& level = levels_.back();
    if (!level.keys.insert(name).second) found.push_back(pointer() + "/" + escape(name));
    level.current = name;
    return true;
  }
  bool end_object() override {
    levels_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    enter();
    levels_.push_back({false, {}, 0, {}});
    return true;
  }
  bool end_array() override {
    levels_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    found.clear();
    return false;
  }

 private:
  struct Level {
    bool object;
    std::string current;  // the member being read (objects)
    std::size_t index;    // the next element's index (arrays)
    std::set<std::string> keys;
  };

  static std::string escape(const std::string& name) {
    std::string out;
    for (char c : name) {
      if (c == '~') out += "~0";
      else if (c == '/') out += "~1";
      else out += c;
    }
    return out;
  }
  // Path of the container being read, each array level at the index of the
  // element now being read.
  std::string pointer() const {
    std::string out;
    for (std::size_t i = 0; i < levels_.size(); ++i) {
      const auto& level = levels_[i];
      if (i + 1 == levels_.size() && level.object) break;  // the innermost object itself
      out += "/" + (level.object ? escape(level.current) : std::to_string(level.index - 1));
    }
    return out;
  }
  void enter() {
    if (!levels_.empty() && !levels_.back().object) ++levels_.back().index;
  }
  bool value() {
    enter();
    return true;
  }

  std::vector<Level> levels_;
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
