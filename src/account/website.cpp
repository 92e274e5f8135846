/*
 * Builds the blocking HTTP client used for account requests and makes the website's user and
 * logout calls with it. account_options gathers fixed limits and a proxy read from the process
 * environment, and account_agent wraps them in a new client. fetch_user and revoke_token each make
 * their own client and send a bearer-authorized request. fetch_user reads a 200 body through
 * read_json_body and user_from_answer to get the user object, and revoke_token turns the status
 * into true or false.
 */
#include "account/website.hpp"

#include <cstdlib>
#include <string_view>

#include "build_config.hpp"
#include "platform/json_text.hpp"

namespace account {
namespace {

using platform::http::Request;
using platform::http::Response;

// An empty variable counts as unset, so a variable set to nothing neither picks a proxy nor adds
// an empty no-proxy entry.
const char* non_empty(const EnvLookup& env, const char* name) {
  const char* value = env(name);
  return value && *value ? value : nullptr;
}

Request bearer_request(std::string method, std::string url, const std::string& token) {
  Request request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.headers.add("Authorization", "Bearer " + token);
  return request;
}

}  // namespace

std::optional<platform::http::Proxy> proxy_from_environment(const EnvLookup& env) {
  static const char* const kProxyVariables[] = {"ALL_PROXY",   "all_proxy",  "HTTPS_PROXY",
                                                "https_proxy", "HTTP_PROXY", "http_proxy"};
  // The array order decides which variable wins: with both HTTPS_PROXY and http_proxy set,
  // HTTPS_PROXY is used and the later names are not read.
  for (const char* name : kProxyVariables) {
    const char* value = non_empty(env, name);
    if (!value) continue;
    platform::http::Proxy proxy{value, ""};
    // Both no-proxy spellings are joined with a comma, NO_PROXY first: NO_PROXY=a and no_proxy=b
    // give "a,b".
    for (const char* list_name : {"NO_PROXY", "no_proxy"}) {
      if (const char* list = non_empty(env, list_name)) {
        if (!proxy.no_proxy.empty()) proxy.no_proxy += ",";
        proxy.no_proxy += list;
      }
    }
    return proxy;
  }
  return std::nullopt;
}

platform::http::Options account_options() {
  platform::http::Options options;
  options.user_agent = std::string("Plenwick-desktop/") + build_config::version;
  options.accept = "*/*";
  options.time_limit = std::chrono::seconds(60);
  options.max_redirects = 10;
  options.max_head = 64 * 1024;
  options.max_body = kJsonBodyLimit;
  options.proxy = proxy_from_environment([](const char* name) { return std::getenv(name); });
  options.max_idle_connections = 10;
  options.max_idle_age = std::chrono::seconds(15);
  return options;
}

platform::http::Client account_agent() { return platform::http::Client(account_options()); }

platform::Result<Response> post_json(platform::http::Client& client, const std::string& url,
                                     const nlohmann::json& value) {
  Request request;
  request.method = "POST";
  request.url = url;
  request.headers.add("Content-Type", "application/json; charset=utf-8");
  // Indent 2, ensure_ascii off so non-ASCII text goes out as UTF-8, and invalid UTF-8 in strings
  // replaced instead of throwing.
  const std::string text = value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  request.body.assign(text.begin(), text.end());
  return client.send(std::move(request));
}

nlohmann::json read_json_body(const Response& answer) {
  // A body cut short or over the limit yields null, the same as text that does not parse, so
  // callers only have to check for null.
  if (answer.body_error || answer.body.size() > kJsonBodyLimit) return nullptr;
  const std::string_view text(reinterpret_cast<const char*>(answer.body.data()), answer.body.size());
  // The parser would pass over a byte-order mark; it is not JSON.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return nullptr;
  auto value = platform::json_text::parse(text);
  if (!value) return nullptr;
  return std::move(value).value();
}

nlohmann::json user_from_answer(const nlohmann::json& body) {
  nlohmann::json user = {{"email", nullptr}, {"name", nullptr}};
  if (!body.is_object()) return user;
  const auto data = body.find("data");
  if (data == body.end() || !data->is_object()) return user;
  const auto found = data->find("user");
  if (found == data->end() || !found->is_object()) return user;
  // Members are copied whatever their type: {"data":{"user":{"email":"x","name":7}}} gives email
  // "x" and name 7.
  for (const char* key : {"email", "name"})
    if (auto member = found->find(key); member != found->end()) user[key] = *member;
  return user;
}

platform::Result<nlohmann::json> fetch_user(const std::string& site, const std::string& token) {
  auto client = account_agent();
  auto answer = client.send(bearer_request("GET", site + "/api/v1/me", token));
  if (!answer) return std::move(answer).take_error();
  // Any status but 200 is an error, other 2xx statuses included; a 200 whose body is not JSON
  // still succeeds, with both fields null.
  if (answer->status != 200) return platform::fail(platform::http::status_text(answer->status));
  return user_from_answer(read_json_body(*answer));
}

bool revoke_token(const std::string& site, const std::string& token) {
  auto client = account_agent();
  Request request = bearer_request("POST", site + "/api/v1/logout", token);
  request.max_body = 0;  // the body is not read
  auto answer = client.send(std::move(request));
  if (!answer) return false;
  // Statuses 200 through 299 and 401 give true; 302 or 403, for example, give false.
  return (answer->status >= 200 && answer->status < 300) || answer->status == 401;
}

}  // namespace account
