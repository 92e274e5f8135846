#include "platform/command_body.hpp"

#include <string>
#include <utility>

namespace platform {
namespace {

using nlohmann::json;

// The parser's message is cut here: it quotes the token it stopped at, which
// may be most of the body (a string or a number of many megabytes).
constexpr std::size_t kLongestReason = 300;

std::string shortened(std::string text) {
  if (text.size() <= kLongestReason) return text;
  std::size_t cut = kLongestReason;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
  text.resize(cut);
  return text + "…";
}

// nlohmann's own builder of the value, behind a count of the open arrays and
// objects: the parse stops at the first one too many, so a body nested
// without end costs no more than its first levels.
class LimitedBuilder {
 public:
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  explicit LimitedBuilder(json& out) : build_(out, /*allow_exceptions=*/false) {}

  bool null() { return build_.null(); }
  bool boolean(bool value) { return build_.boolean(value); }
  bool number_integer(number_integer_t value) { return build_.number_integer(value); }
  bool number_unsigned(number_unsigned_t value) { return build_.number_unsigned(value); }
  bool number_float(number_float_t value, const string_t& text) { return build_.number_float(value, text); }
  bool string(string_t& value) { return build_.string(value); }
  bool binary(binary_t& value) { return build_.binary(value); }
  bool start_object(std::size_t size) { return enter() && build_.start_object(size); }
  bool key(string_t& name) { return build_.key(name); }
  bool end_object() {
    --depth_;
    return build_.end_object();
  }
  bool start_array(std::size_t size) { return enter() && build_.start_array(size); }
  bool end_array() {
    --depth_;
    return build_.end_array();
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    reason_ = shortened(e.what());
    return false;
  }

  const std::string& reason() const { return reason_; }

 private:
  bool enter() {
    if (++depth_ <= kMaxBodyDepth) return true;
    reason_ = "arrays and objects nested more than " + std::to_string(kMaxBodyDepth) + " levels deep";
    return false;
  }

  nlohmann::detail::json_sax_dom_parser<json> build_;
  std::size_t depth_ = 0;
  std::string reason_;
};

}  // namespace

Result<json> parse_command_body(std::string_view text) {
  json value;
  LimitedBuilder builder(value);
  if (!json::sax_parse(text.begin(), text.end(), &builder) || !builder.reason().empty())
    return fail(builder.reason().empty() ? std::string("invalid JSON") : builder.reason());
  return value;
}

}  // namespace platform
