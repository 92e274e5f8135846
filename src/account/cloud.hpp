// The cloud request proxy: a page's request to the account website's sync
// interface (and its current-user address), sent by the shell with the
// stored token as bearer, answered as one CloudReply of raw bytes. The page
// never sees the token; a 401 that says the token is dead signs the computer
// out.
//
// CloudReply, all numbers big-endian: the answer's status (2 bytes), N (4
// bytes), N bytes of header object (compact JSON, see cloud_reply_headers),
// then the answer's body byte for byte.
//
// Threads: pn_cloud_request and cloud_request block for the whole request
// (the secret store, then the website, up to the client's time limit): task
// threads only. The rules are pure and may be called from any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "account/account.hpp"
#include "platform/app.hpp"
#include "platform/bytes.hpp"
#include "platform/command.hpp"
#include "platform/headers.hpp"
#include "platform/http_client.hpp"
#include "platform/result.hpp"

namespace account {

// The largest answer body the proxy reads: 200 MiB.
inline constexpr std::size_t kCloudBodyLimit = 200u * 1024 * 1024;

// A header value the proxy takes from a page or an answer: every byte a tab
// or " ".."~". Any other value counts as a missing header.
bool is_cloud_header_value(std::string_view value);

// The paths a page may reach: "/api/v1/sync/" and below, "/api/v1/me" alone
// or with a query; tested on the bytes as given (case-sensitive). A path must
// also hold no "..", "#" or "\", none of "%2e", "%2f", "%5c" in any letter
// case, and only bytes "!".."~".
bool is_allowed_cloud_path(std::string_view path);

// The header object of a CloudReply: those of "content-type", "retry-after",
// "x-plenwick-sha256" and "x-plenwick-version" (in that order) that the
// answer carries, each the header's first value when that is valid (see
// is_cloud_header_value), as a JSON string. "{}" when none is.
std::string cloud_reply_headers(const platform::Headers& answer);

// The first 6 + N bytes of a CloudReply: status, N, the header object.
platform::Bytes cloud_reply_head(int status, std::string_view header_object);

// A 401 whose body is JSON with a top-level string `code` of
// "account_inactive", "token_revoked", "token_expired" or "invalid_token".
// Any other body (not JSON, no such code) is not. Reads the body once,
// without building it as a value.
bool is_dead_token_answer(int status, const std::uint8_t* body, std::size_t size);

// What a cloud request reaches outside itself; pn_cloud_request gives the
// real ones, tests and the fuzzer their own.
struct CloudDeps {
  // The stored valid token, or none.
  std::function<std::optional<std::string>()> load_token;
  // Sends one request and gives the final answer (calling the request's
  // on_head first), or the description of the transport failure.
  std::function<platform::Result<platform::http::Response>(platform::http::Request)> send;
  // The website answered that `token`, the one this request carried, is
  // dead. Called before the reply is given.
  std::function<void(const std::string& token)> dead_token;
};

// Every step of a cloud request after the sign-in test, in order: the
// method (x-pn-method, else GET; upper-cased), the path (x-pn-path; missing
// or invalid: "missing path"; not allowed: "not_allowed: only the sync
// API"), the token ("signed_out: sign in to {host} first"), then GET, or POST
// with the request's body (raw bytes as they are; a JSON value as its
// compact text, null and a value that cannot be written as nothing) and
// x-pn-content-type (else "application/octet-stream"); any other method:
// "only GET and POST". Every request that carries the token, each redirect
// the client follows included, goes only to a path the rules allow: a
// redirect to any other path of the website ends the request with
// "not_allowed: only the sync API" before anything is sent there (a
// redirect to another host goes on, without the token). A request without an
// answer, or whose body cannot be read whole within kCloudBodyLimit:
// "network: " + the client's text. Every status is a reply. The request's
// body is taken.
platform::Result<platform::Bytes> cloud_request(const std::string& site, platform::CommandRequest& request,
                                                const CloudDeps& deps);

// pn_cloud_request: with sign-in off, "off: this build has no sign-in";
// otherwise cloud_request against the account website with the stored
// token and a new client of account_agent. A dead token is removed, in the
// store's turn, and "signed_out" with reason "revoked" published before the
// reply goes; when the store holds another token by then (a sign-in ended
// meanwhile) that one stays and nothing is published.
platform::Result<platform::Bytes> pn_cloud_request(platform::App& app, Account& account,
                                                   platform::CommandRequest& request);

}  // namespace account
