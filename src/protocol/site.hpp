// The plenwick scheme: the shared record `Site` and the server that answers
// every request of the scheme from the application's files. The address
// helpers and the path mapping it uses are part of the scheme's interface.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/app.hpp"
#include "platform/scheme.hpp"
#include "protocol/site_path.hpp"
#include "protocol/urls.hpp"

namespace protocol {

// Shared record, created once by the setup hook and only read afterwards, from
// any thread without a lock.
struct Site {
  std::filesystem::path root;  // the application root
  // Extra headers put first on every answer, in byte order of their names.
  std::vector<std::pair<std::string, std::string>> headers;
};

// The record for a root and the `headers` of shell.json. A pair whose name is
// not an HTTP token, or whose value holds a control character other than tab,
// cannot go on the wire and is dropped here, once.
Site make_site(std::filesystem::path root, const std::map<std::string, std::string>& headers);

// The scheme's handler (platform::SchemeHandler). Main thread; returns at
// once: each request is served by serve_site_request on a detached thread of
// its own, which keeps the Site record alive. A thread that cannot be started
// ends the process.
void site_protocol_handler(platform::App& app, platform::SchemeRequest request,
                           platform::SchemeResponder responder);

// The path of the built-in sign-in page, as it arrives (still encoded).
inline constexpr std::string_view kAccountPagePath = "/.shell/account.html";

// Answers one request exactly once: the built-in sign-in page at
// kAccountPagePath (200, whatever the method); otherwise from the files under
// site.root: 200 with the file (an empty body for HEAD), 404 "Not found" for a
// path that does not resolve, 500 with an empty body for a file that resolved
// but could not be read. The Site headers come first on every answer. Blocks
// on the file system; any thread but the main one.
void serve_site_request(const Site& site, platform::SchemeRequest request,
                        platform::SchemeResponder responder);

}  // namespace protocol
