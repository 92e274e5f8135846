#include "account/cloud.hpp"

#include <array>
#include <cstdint>
#include <exception>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "account/token_store.hpp"
#include "account/website.hpp"
#include "build_config.hpp"

namespace account {
namespace {

using platform::Bytes;
using platform::fail;

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool contains_folded(std::string_view text, std::string_view lower) {
  for (std::size_t i = 0; i + lower.size() <= text.size(); ++i) {
    bool same = true;
    for (std::size_t j = 0; same && j < lower.size(); ++j) {
      char c = text[i + j];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      same = c == lower[j];
    }
    if (same) return true;
  }
  return false;
}

// The header's first value when it counts, else none.
std::optional<std::string> valid_header(const platform::Headers& headers, std::string_view name) {
  const auto value = headers.find(name);
  if (!value || !is_cloud_header_value(*value)) return std::nullopt;
  return std::string(*value);
}

std::string upper_ascii(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// The bytes a POST sends for the request's body.
Bytes post_body(std::variant<nlohmann::json, Bytes>& body) {
  if (auto* bytes = std::get_if<Bytes>(&body)) return std::move(*bytes);
  const auto& value = std::get<nlohmann::json>(body);
  if (value.is_null()) return {};
  try {
    const std::string text = value.dump();
    return Bytes(text.begin(), text.end());
  } catch (const nlohmann::json::exception&) {
    return {};  // text that is not UTF-8 cannot be written
  }
}

// Follows a JSON text without building it, keeping the last string value of
// the member `code` of the top-level object.
class TopLevelCode final : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::optional<std::string> code;

  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool string(string_t& text) override {
    if (!at_code()) return value();
    code = text;
    key_is_code_ = false;
    return true;
  }
  bool binary(binary_t&) override { return value(); }
  bool start_object(std::size_t) override { return open(true); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_array() override { return close(); }
  bool key(string_t& name) override {
    key_is_code_ = depth_ == 1 && top_is_object_ && name == "code";
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception&) override { return false; }

 private:
  bool at_code() const { return depth_ == 1 && key_is_code_; }
  // A value other than a string in the member `code` replaces an earlier one.
  bool value() {
    if (at_code()) code.reset();
    key_is_code_ = false;
    return true;
  }
  bool open(bool object) {
    if (at_code()) code.reset();
    key_is_code_ = false;
    if (depth_ == 0) top_is_object_ = object;
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  std::size_t depth_ = 0;
  bool top_is_object_ = false;
  bool key_is_code_ = false;
};

// The website said the token this request carried is dead: it goes, and
// every page hears "revoked". A token that a sign-in stored while the
// request was in flight is another one: it stays, and nothing is pushed.
// A store that holds nothing any more (another request removed it) is
// signed out all the same.
void sign_out_dead_token(platform::App& app, Account& account, const std::string& token) {
  Moment after;
  {
    account.claim_store();
    StoreTurn turn(account);
    const CredentialEntry entry = credential_entry(app.credentials(), account.app_id);
    auto found = app.credentials().lookup(entry.service, entry.username);
    if (found && found.value() && *found.value() != token) return;
    if (!found || found.value()) delete_token(app.credentials(), account.app_id);
    after = turn.end();
  }
  publish_if_unchanged(account, app, after, signed_out("revoked", revoked_message()));
}

std::string signed_out_text() { return std::string("signed_out: sign in to ") + build_config::account_host + " first"; }

}  // namespace

bool is_cloud_header_value(std::string_view value) {
  for (const char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 0x20 || b > 0x7E)) return false;
  }
  return true;
}

bool is_allowed_cloud_path(std::string_view path) {
  const bool form = starts_with(path, "/api/v1/sync/") || path == "/api/v1/me" || starts_with(path, "/api/v1/me?");
  if (!form) return false;
  for (const char c : path)
    if (c < '!' || c > '~') return false;
  if (path.find("..") != std::string_view::npos || path.find('#') != std::string_view::npos ||
      path.find('\\') != std::string_view::npos)
    return false;
  for (const std::string_view encoded : {"%2e", "%2f", "%5c"})
    if (contains_folded(path, encoded)) return false;
  return true;
}

std::string cloud_reply_headers(const platform::Headers& answer) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  for (const char* name : {"content-type", "retry-after", "x-plenwick-sha256", "x-plenwick-version"})
    if (auto value = valid_header(answer, name)) object[name] = std::move(*value);
  return object.dump();
}

Bytes cloud_reply_head(int status, std::string_view header_object) {
  const auto code = static_cast<std::uint16_t>(status);
  const auto length = static_cast<std::uint32_t>(header_object.size());
  Bytes head;
  head.reserve(6 + header_object.size());
  head.push_back(static_cast<std::uint8_t>(code >> 8));
  head.push_back(static_cast<std::uint8_t>(code));
  for (int shift = 24; shift >= 0; shift -= 8) head.push_back(static_cast<std::uint8_t>(length >> shift));
  head.insert(head.end(), header_object.begin(), header_object.end());
  return head;
}

bool is_dead_token_answer(int status, const std::uint8_t* body, std::size_t size) {
  if (status != 401) return false;
  // The parser would pass over a byte-order mark; it is not JSON.
  if (size >= 3 && body[0] == 0xEF && body[1] == 0xBB && body[2] == 0xBF) return false;
  TopLevelCode reader;
  if (!nlohmann::json::sax_parse(body, body + size, &reader)) return false;
  static constexpr std::array<std::string_view, 4> kDead = {"account_inactive", "token_revoked", "token_expired",
                                                            "invalid_token"};
  if (!reader.code) return false;
  for (const auto dead : kDead)
    if (*reader.code == dead) return true;
  return false;
}

platform::Result<Bytes> cloud_request(const std::string& site, platform::CommandRequest& request,
                                      const CloudDeps& deps) {
  // 2. Method; 3. path; 4. the allowed paths.
  const std::string method = upper_ascii(valid_header(request.headers, "x-pn-method").value_or("GET"));
  const auto path = valid_header(request.headers, "x-pn-path");
  if (!path) return fail("missing path");
  if (!is_allowed_cloud_path(*path)) return fail("not_allowed: only the sync API");

  // 5. Token.
  const auto token = deps.load_token();
  if (!token) return fail(signed_out_text());

  // 6. and 7. The website's request.
  platform::http::Request outgoing;
  outgoing.url = site + *path;
  outgoing.headers.add("Authorization", "Bearer " + *token);
  if (method == "POST") {
    outgoing.method = "POST";
    outgoing.headers.add("Content-Type",
                         valid_header(request.headers, "x-pn-content-type").value_or("application/octet-stream"));
    outgoing.body = post_body(request.body);
  } else if (method == "GET") {
    outgoing.method = "GET";
  } else {
    return fail("only GET and POST");
  }
  outgoing.max_body = kCloudBodyLimit;
  // Every request that carries the token, the redirects' too, goes only to
  // a path the rules allow; a hop to another host goes without the token.
  bool refused = false;
  outgoing.check_hop = [&refused](const platform::http::Hop& hop) {
    if (!hop.authorized || is_allowed_cloud_path(hop.target)) return true;
    refused = true;
    return false;
  };
  // 9. The reply is assembled where the body arrives: its head goes first,
  // and the answer's bytes follow it in the same buffer.
  std::size_t head_size = 0;
  bool head_written = false;
  outgoing.on_head = [&](const platform::http::Response& head, Bytes& body) {
    Bytes reply_head = cloud_reply_head(head.status, cloud_reply_headers(head.headers));
    head_size = reply_head.size();
    head_written = true;
    body.insert(body.begin(), reply_head.begin(), reply_head.end());
  };

  // 8. and 10. The answer, its body whole.
  auto answer = deps.send(std::move(outgoing));
  if (refused) return fail("not_allowed: only the sync API");
  if (!answer) return fail("network: " + answer.error());
  if (answer->body_error) return fail("network: " + *answer->body_error);
  Bytes reply = std::move(answer->body);
  if (!head_written) {
    Bytes reply_head = cloud_reply_head(answer->status, cloud_reply_headers(answer->headers));
    head_size = reply_head.size();
    reply.insert(reply.begin(), reply_head.begin(), reply_head.end());
  }

  // 11. A dead token signs the computer out before the reply goes.
  if (is_dead_token_answer(answer->status, reply.data() + head_size, reply.size() - head_size))
    deps.dead_token(*token);

  // 12.
  return reply;
}

platform::Result<Bytes> pn_cloud_request(platform::App& app, Account& account, platform::CommandRequest& request) {
  if (!account.enabled) return fail("off: this build has no sign-in");
  auto client = account_agent();
  CloudDeps deps;
  deps.load_token = [&] { return load_token(app.credentials(), account.app_id); };
  deps.send = [&](platform::http::Request outgoing) { return client.send(std::move(outgoing)); };
  deps.dead_token = [&](const std::string& token) { sign_out_dead_token(app, account, token); };
  return cloud_request(account.site, request, deps);
}

}  // namespace account
