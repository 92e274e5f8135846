/*
 * Reads the typed arguments of a command request by key. Every typed getter goes through `member`,
 * which refuses a bytes payload and a missing key or non-object body, then checks the JSON type.
 * All failures are built by `failure`, which names the key and the command. `any`, and
 * `optional_boolean` through it, treat a missing key like JSON null, while a bytes payload still
 * fails with `member`'s text.
 */
#include "main/commands.hpp"

#include <algorithm>

#include "common/json_read.hpp"

namespace shell {

namespace sj = common::json;
using Json = nlohmann::json;

// For key "path" of command "open" the text begins: invalid args `path` for command `open`: .
platform::Error CommandArgs::failure(std::string_view key, std::string_view reason) const {
  return platform::fail("invalid args `" + std::string(key) + "` for command `" + request_.name +
                        "`: " + std::string(reason));
}

platform::Result<const Json*> CommandArgs::member(std::string_view key) const {
  if (request_.has_bytes())
    return failure(key, "command " + request_.name + " expected a value for key " + std::string(key) +
                            " but the IPC call used a bytes payload");
  const Json* body = request_.json();
  // A body that is not an object, such as an array or null, lacks every key.
  if (body && body->is_object()) {
    auto it = body->find(key);
    if (it != body->end()) return &*it;
  }
  return failure(key, "command " + request_.name + " missing required key " + std::string(key));
}

std::vector<std::string> CommandArgs::duplicates_under(std::string_view key) const {
  const std::string prefix = "/" + std::string(key);
  std::vector<std::string> inside;
  for (auto& pointer : sj::duplicate_members(request_.json_text)) {
    // With key "opts", "/opts/a" gives "/a". "/optsx/a" and "/opts" itself do not match, since the
    // prefix must be followed by "/".
    if (pointer.size() > prefix.size() && pointer.compare(0, prefix.size(), prefix) == 0 &&
        pointer[prefix.size()] == '/')
      inside.push_back(pointer.substr(prefix.size()));
  }
  // Sorted so the result does not depend on the order duplicate_members reports.
  std::sort(inside.begin(), inside.end());
  return inside;
}

platform::Result<std::string> CommandArgs::string(std::string_view key) const {
  auto value = member(key);
  if (!value) return std::move(value).take_error();
  const Json& v = *value.value();
  if (!v.is_string()) return failure(key, sj::type_error(v, "a string"));
  return v.get<std::string>();
}

platform::Result<bool> CommandArgs::boolean(std::string_view key) const {
  auto value = member(key);
  if (!value) return std::move(value).take_error();
  const Json& v = *value.value();
  if (!v.is_boolean()) return failure(key, sj::type_error(v, "a boolean"));
  return v.get<bool>();
}

platform::Result<std::uint64_t> CommandArgs::unsigned_integer(std::string_view key) const {
  auto value = member(key);
  if (!value) return std::move(value).take_error();
  const Json& v = *value.value();
  // The parser keeps numbers written with a fraction or an exponent, and
  // whole numbers beyond 64 bits, as floating point.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) {
    const auto n = v.get<std::int64_t>();
    if (n >= 0) return static_cast<std::uint64_t>(n);
    return failure(key, "invalid value: " + sj::describe(v) + ", expected u64");
  }
  return failure(key, sj::type_error(v, "u64"));
}

platform::Result<Json> CommandArgs::any(std::string_view key) const {
  // `member` always fails for a bytes payload. Its error is returned here.
  if (request_.has_bytes()) {
    auto value = member(key);
    return std::move(value).take_error();
  }
  const Json* body = request_.json();
  if (body && body->is_object()) {
    auto it = body->find(key);
    if (it != body->end()) return *it;
  }
  // A missing key, like a non-object body, reads as null, the same as an explicit null.
  return Json(nullptr);
}

platform::Result<std::optional<bool>> CommandArgs::optional_boolean(std::string_view key) const {
  auto value = any(key);
  if (!value) return std::move(value).take_error();
  const Json& v = value.value();
  // Null or absent gives an empty optional rather than a failure.
  if (v.is_null()) return std::optional<bool>();
  if (!v.is_boolean()) return failure(key, sj::type_error(v, "a boolean"));
  return std::optional<bool>(v.get<bool>());
}

}  // namespace shell
