#include "platform/json_text.hpp"

#include <optional>
#include <unordered_set>
#include <utility>

namespace platform::json_text {
namespace {

using nlohmann::json;

// The parser's message is cut here: it quotes the token it stopped at, which
// may be most of the text (a string or a number of many megabytes).
constexpr std::size_t kLongestReason = 300;

std::string shortened(std::string text) {
  if (text.size() <= kLongestReason) return text;
  std::size_t cut = kLongestReason;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
  text.resize(cut);
  return text + "…";
}

using DomBuilder = nlohmann::detail::json_sax_dom_parser<json>;

// nlohmann's own builder of the value, behind a count of the open arrays and
// objects: the parse stops at the first one too many, so a text nested
// without end costs no more than its first levels. With a member handler,
// each member of a top-level object is built on its own and handed over as
// it ends.
class Builder {
 public:
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  Builder(json& out, const MemberHandler* member) : root_(out, /*allow_exceptions=*/false), member_(member) {}

  bool null() { return value([](DomBuilder& b) { return b.null(); }); }
  bool boolean(bool v) { return value([v](DomBuilder& b) { return b.boolean(v); }); }
  bool number_integer(number_integer_t v) { return value([v](DomBuilder& b) { return b.number_integer(v); }); }
  bool number_unsigned(number_unsigned_t v) {
    return value([v](DomBuilder& b) { return b.number_unsigned(v); });
  }
  bool number_float(number_float_t v, const string_t& text) {
    return value([&](DomBuilder& b) { return b.number_float(v, text); });
  }
  bool string(string_t& v) { return value([&](DomBuilder& b) { return b.string(v); }); }
  bool binary(binary_t& v) { return value([&](DomBuilder& b) { return b.binary(v); }); }
  bool start_object(std::size_t size) {
    if (depth_ == 0 && member_) splitting_ = true;
    return open() && target().start_object(size);
  }
  bool key(string_t& name) {
    if (splitting_ && depth_ == 1) {
      name_ = name;
      return true;
    }
    return target().key(name);
  }
  bool end_object() { return close(target().end_object()); }
  bool start_array(std::size_t size) { return open() && target().start_array(size); }
  bool end_array() { return close(target().end_array()); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    reason_ = shortened(e.what());
    return false;
  }

  const std::string& reason() const { return reason_; }

 private:
  DomBuilder& target() { return member_builder_ ? *member_builder_ : root_; }

  // A value (or a container) begins directly in the top-level object.
  void begin_member() {
    if (splitting_ && depth_ == 1 && !member_builder_) {
      member_value_ = json();
      member_builder_.emplace(member_value_, /*allow_exceptions=*/false);
    }
  }
  // A value (or a container) has ended; back in the top-level object, the
  // member is complete.
  bool end_member(bool built) {
    if (!built || !member_builder_ || depth_ != 1) return built;
    member_builder_.reset();
    if ((*member_)(name_, std::move(member_value_))) return true;
    reason_ = "stopped";
    return false;
  }
  template <class Event>
  bool value(Event event) {
    begin_member();
    return end_member(event(target()));
  }
  bool open() {
    if (depth_ + 1 > kMaxDepth) {
      reason_ = "arrays and objects nested more than " + std::to_string(kMaxDepth) + " levels deep";
      return false;
    }
    begin_member();
    ++depth_;
    return true;
  }
  bool close(bool built) {
    --depth_;
    return end_member(built);
  }

  DomBuilder root_;
  const MemberHandler* member_;
  bool splitting_ = false;
  std::size_t depth_ = 0;
  std::string name_;
  json member_value_;
  std::optional<DomBuilder> member_builder_;
  std::string reason_;
};

Result<json> run(std::string_view text, const MemberHandler* member) {
  json value;
  Builder builder(value, member);
  if (!json::sax_parse(text.begin(), text.end(), &builder) || !builder.reason().empty())
    return fail(builder.reason().empty() ? std::string("invalid JSON") : builder.reason());
  return value;
}

// Follows the pointer of the value being read through a SAX parse, as one
// text that each level cuts back to its own part: every member name and
// element index is written once, so the walk costs time in proportion to the
// text, however often it repeats, and it goes no deeper than the parse.
class DuplicateFinder : public nlohmann::json_sax<json> {
 public:
  explicit DuplicateFinder(const std::function<bool(const Duplicate&)>& found) : found_(found) {}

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
    if (!level.keys.insert(name).second && !found_(Duplicate{path_, name, levels_.size()})) {
      stopped_ = true;
      return false;
    }
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

  bool stopped() const { return stopped_; }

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
  // A container past the bound ends the walk, as it ends the parse: the
  // levels below it are never followed, so no text costs more than its
  // first kMaxDepth levels.
  bool open(bool object) {
    if (levels_.size() + 1 > kMaxDepth) return false;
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

  const std::function<bool(const Duplicate&)>& found_;
  std::vector<Level> levels_;
  std::string path_;  // the pointer of the member or element being read
  bool stopped_ = false;
};

}  // namespace

Result<json> parse(std::string_view text) { return run(text, nullptr); }

Result<json> parse(std::string_view text, const MemberHandler& member) { return run(text, &member); }

bool find_duplicates(std::string_view text, const std::function<bool(const Duplicate&)>& found) {
  DuplicateFinder finder(found);
  return json::sax_parse(text.begin(), text.end(), &finder) || finder.stopped();
}

std::vector<std::string> duplicate_members(std::string_view text) {
  std::vector<std::string> out;
  std::unordered_set<std::string> reported;
  const bool read = find_duplicates(text, [&](const Duplicate& d) {
    if (d.pointer.size() <= kLongestDuplicate && reported.emplace(d.pointer).second) out.emplace_back(d.pointer);
    return true;
  });
  if (!read) out.clear();
  return out;
}

bool has_duplicate_at(std::string_view text, std::size_t depth) {
  bool seen = false;
  (void)find_duplicates(text, [&](const Duplicate& d) {
    seen = d.depth == depth;
    return !seen;
  });
  return seen;
}

}  // namespace platform::json_text
