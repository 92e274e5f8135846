/*
 * Builds the device-code sign-in's request bodies and reads the website's answers into plain
 * values, with no I/O. Every lookup goes through member and string_member, so a body of the wrong
 * shape (not an object, a missing key, a value of another type) reads as absent instead of
 * throwing. read_device_code and read_poll_answer build on these, and every number passes through
 * non_negative_integer and saturating_add.
 */
#include "account/device_code.hpp"

#include <limits>

#include "account/token_store.hpp"

namespace account {
namespace {

using nlohmann::json;

// Null when `object` is not a JSON object or lacks the key; the pointer is only good while
// `object` lives unchanged.
const json* member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

std::optional<std::string> string_member(const json& object, const char* key) {
  const json* value = member(object, key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

bool is_code_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

}  // namespace

// Compares against max - b so the sum itself is never computed when it would wrap; for example, a
// = max - 2 and b = 5 gives max.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The unsigned test comes first. A signed value passes only when it is at least 0, and a float
// such as 1.0 passes neither test.
std::optional<std::uint64_t> non_negative_integer(const json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  return std::nullopt;
}

std::optional<std::string> answer_message(const json& body) { return string_member(body, "message"); }

json device_code_request(const std::string& client_name) {
  return {{"client_name", client_name}, {"platform", "linux"}};
}

json device_token_request(const std::string& device_code) { return {{"device_code", device_code}}; }

std::optional<DeviceCode> read_device_code(const json& body) {
  const json* data = member(body, "data");
  if (!data) return std::nullopt;
  auto device_code = string_member(*data, "device_code");
  if (!device_code) return std::nullopt;
  DeviceCode code;
  code.device_code = std::move(*device_code);
  code.user_code = string_member(*data, "user_code");
  code.verification_uri = string_member(*data, "verification_uri");
  code.verification_uri_complete = string_member(*data, "verification_uri_complete");
  // A present but unusable expires_in (-1, "600", 1.5) falls back to 600 instead of rejecting the
  // code.
  if (const json* v = member(*data, "expires_in"))
    code.expires_in = non_negative_integer(*v).value_or(kDefaultExpiresIn);
  if (const json* v = member(*data, "interval")) {
    code.interval = non_negative_integer(*v).value_or(kDefaultInterval);
    // Keeps the poll from ever waiting zero seconds between requests; an absent interval keeps its
    // default of 5.
    if (code.interval == 0) code.interval = 1;
  }
  return code;
}

std::uint64_t expires_at(std::uint64_t now_seconds, std::uint64_t expires_in) {
  return saturating_add(now_seconds, expires_in);
}

bool opens_verification_page(const std::string& site, const std::string& uri) {
  if (uri.compare(0, site.size(), site) != 0) return false;
  return uri.size() == site.size() || uri[site.size()] == '/';
}

std::string device_page_url(const std::string& site, const std::string& user_code) {
  std::string url = site + "/device?code=";
  // Other characters are dropped, not escaped, so the code cannot add query parameters: "AB CD&x"
  // becomes "ABCDx".
  for (char c : user_code)
    if (is_code_character(c)) url.push_back(c);
  return url;
}

PollStep read_poll_answer(int status, const json& body, std::uint64_t interval) {
  PollStep step;
  if (status == 200) {
    const json* data = member(body, "data");
    const json* token = data ? member(*data, "access_token") : nullptr;
    // A 200 with text that fails is_valid_token still hands that text back so the poll can revoke
    // it.
    if (token && token->is_string() && is_valid_token(token->get_ref<const std::string&>())) {
      step.kind = PollStep::Kind::Token;
      step.token = token->get<std::string>();
    } else {
      step.kind = PollStep::Kind::NoToken;
      if (token && token->is_string()) step.token = token->get<std::string>();
    }
    return step;
  }
  // A missing or non-string code becomes "", which matches no name, so the status alone then
  // decides.
  const std::string code = string_member(body, "code").value_or("");
  if (code == "slow_down") {
    // For example, with interval 5, an answer interval of 3 gives 6 (interval + 1 wins); no answer
    // interval gives 10.
    const std::uint64_t asked = [&] {
      const json* v = member(body, "interval");
      auto n = v ? non_negative_integer(*v) : std::nullopt;
      return n ? *n : saturating_add(interval, 5);
    }();
    const std::uint64_t least = saturating_add(interval, 1);
    step.kind = PollStep::Kind::Again;
    step.interval = asked > least ? asked : least;
  } else if (code == "access_denied") {
    step.kind = PollStep::Kind::Denied;
  } else if (code == "expired_token") {
    step.kind = PollStep::Kind::Expired;
  } else if (code == "authorization_pending") {
    step.kind = PollStep::Kind::Again;
    step.interval = interval;
  } else if (status == 429) {
    step.kind = PollStep::Kind::Again;
    step.interval = saturating_add(interval, 5);
  } else {
    step.kind = PollStep::Kind::Failed;
    step.message = answer_message(body).value_or(kSignInFailedMessage);
  }
  return step;
}

}  // namespace account
