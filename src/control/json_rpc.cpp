/*
 * Reads control-server JSON through nlohmann's SAX interface, with a wrapper that counts nesting
 * in front of the library's own DOM builder. It also checks the depth of values already built
 * without recursing, writes values compactly, and builds JSON-RPC error objects.
 */
#include "control/json_rpc.hpp"

#include <utility>
#include <vector>

namespace control {

using Json = nlohmann::json;

namespace {

// Builds the value as nlohmann's own reader does, refusing to open an array
// or object past the depth limit (the reader itself keeps an explicit stack
// and never recurses).
class BoundedReader {
 public:
  // With exceptions off, the DOM builder records a syntax error instead of throwing it, and
  // errored() reports it afterwards.
  explicit BoundedReader(Json& root) : dom_(root, /*allow_exceptions=*/false) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(Json::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(Json::number_float_t v, const Json::string_t& s) { return dom_.number_float(v, s); }
  bool string(Json::string_t& v) { return dom_.string(v); }
  bool binary(Json::binary_t& v) { return dom_.binary(v); }
  bool start_object(std::size_t n) { return deeper() && dom_.start_object(n); }
  bool key(Json::string_t& v) { return dom_.key(v); }
  // Each close matches an open that deeper() allowed, because sax_parse stops at the first
  // callback that returns false.
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t n) { return deeper() && dom_.start_array(n); }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  template <class Exception>
  bool parse_error(std::size_t position, const std::string& token, const Exception& e) {
    return dom_.parse_error(position, token, e);
  }
  bool errored() const { return dom_.is_errored(); }

 private:
  // The count goes up before the container opens. With kMaxJsonDepth at 512, the 513th nested open
  // returns false and stops the read.
  bool deeper() { return ++depth_ <= kMaxJsonDepth; }

  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  std::size_t depth_ = 0;
};

}  // namespace

std::optional<Json> parse_json_message(std::string_view text) {
  Json root;
  BoundedReader reader(root);
  // In strict mode, any text left after the single value makes the read fail.
  const bool read = Json::sax_parse(text.begin(), text.end(), &reader, nlohmann::json::input_format_t::json,
                                    /*strict=*/true);
  // Both checks are needed: `read` is false when deeper() refused, and errored() catches errors
  // that the builder recorded.
  if (!read || reader.errored()) return std::nullopt;
  return root;
}

bool nested_deeper_than(const Json& value, std::size_t limit) {
  // Each entry pairs a value with the number of containers that enclose it. For example, [[1]]
  // with limit 1: the outer array passes (0+1 ≤ 1), and the inner one fails (1+1 > 1), so the
  // result is true.
  std::vector<std::pair<const Json*, std::size_t>> todo{{&value, 0}};
  while (!todo.empty()) {
    auto [v, depth] = todo.back();
    todo.pop_back();
    if (!v->is_structured()) continue;
    if (depth + 1 > limit) return true;
    for (const auto& child : *v) todo.emplace_back(&child, depth + 1);
  }
  return false;
}

std::string write_json(const Json& value) {
  // An indent of -1 gives compact output. With `replace`, invalid UTF-8 is written as U+FFFD
  // instead of throwing.
  return value.dump(-1, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace);
}

Json json_rpc_error(Json id, std::int64_t code, std::string_view message) {
  Json error = Json::object();
  error["error"] = {{"code", code}, {"message", std::string(message)}};
  error["id"] = std::move(id);
  error["jsonrpc"] = "2.0";
  return error;
}

}  // namespace control
