// The account website client: the HTTP client every account and cloud
// request uses (`account_agent`), and the website calls more than one
// command makes. Everything blocks its thread for the request: task threads
// and the sign-in poll thread only. No token reaches an error text or a log.
#pragma once

#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/http_client.hpp"
#include "platform/result.hpp"

namespace account {

// The largest answer body read as JSON.
inline constexpr std::size_t kJsonBodyLimit = 10 * 1024 * 1024;

// Reads one environment variable: its value, or nullptr when it is not set.
using EnvLookup = std::function<const char*(const char* name)>;

// The proxy of the environment: the first of ALL_PROXY, all_proxy,
// HTTPS_PROXY, https_proxy, HTTP_PROXY, http_proxy that is set and not empty
// (HTTP_PROXY too for https addresses); the hosts listed in NO_PROXY or in
// no_proxy go direct. None: every request goes direct.
std::optional<platform::http::Proxy> proxy_from_environment(const EnvLookup& env);

// The settings of account_agent, with the proxy of the process environment.
platform::http::Options account_options();

// A new client for account and cloud requests: the user agent
// "Plenwick-desktop/{version}", Accept */*, 60 s for each whole request,
// at most 10 redirects (https only; Authorization only to the same origin),
// the environment's proxy, heads up to 64 KiB, bodies up to kJsonBodyLimit
// unless a request sets its own limit, and the test CA file when one is set
// (platform::http::set_default_ca_file). One client per command; the sign-in
// poll keeps one for all its polls, so only they share connections.
platform::http::Client account_agent();

// POSTs the value, pretty-printed with an indent of two spaces (keys in byte
// order), with Content-Type "application/json; charset=utf-8". The answer,
// or the client's description of the transport failure.
platform::Result<platform::http::Response> post_json(platform::http::Client& client, const std::string& url,
                                                     const nlohmann::json& value);

// The answer's body as one JSON value; null when the body was not read whole,
// is over kJsonBodyLimit, or is not exactly one JSON value (trailing text
// included). Never fails.
nlohmann::json read_json_body(const platform::http::Response& answer);

// The user of a /api/v1/me answer body: {"email": …, "name": …} from
// data.user, each member copied as it is and null when missing (both null
// when data or user is missing or the body is not an object).
nlohmann::json user_from_answer(const nlohmann::json& body);

// GET site + "/api/v1/me" with the token as bearer. The user (see
// user_from_answer) on status 200; otherwise an error: the transport
// failure's description, or the status and its reason phrase.
platform::Result<nlohmann::json> fetch_user(const std::string& site, const std::string& token);

// POST site + "/api/v1/logout" with the token as bearer and no body. True
// when the website answered below 300 or exactly 401 (the token was already
// dead); false for any other status, a transport failure, or a request that
// could not be sent. The answer's body is not read.
bool revoke_token(const std::string& site, const std::string& token);

}  // namespace account
