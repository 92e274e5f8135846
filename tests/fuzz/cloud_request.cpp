// A page's cloud request and the website's answer, through every step of the
// proxy with a scripted website in place of the client.
//
// Input: pieces split at NUL, the last one keeping the rest:
//   0 flags: bit 0 x-pn-method given, 1 x-pn-path given, 2 x-pn-content-type
//     given, 3 a token is stored, 4 the body is the JSON text of piece 4
//     (when it parses), 5 the answer has no head (a transport failure), 6 its
//     body is cut short, 7 piece 7 holds redirects and piece 8 the answer's
//     body
//   1 x-pn-method, 2 x-pn-path, 3 x-pn-content-type, 4 the request's body
//   5 the answer's status in decimal (taken modulo 1000)
//   6 the answer's headers, "name:value" lines split at "\n"
//   7 the answer's body, or (flag 7) the redirects the client follows, one
//     per line: "+" (to the website) or "-" (to another host), then the
//     path and query
//   8 (flag 7) the answer's body
//
// Properties: a request reaches the website only on a path that the rules
// (written again here) allow, with a token, as GET or POST, at site + path,
// carrying the token; a refusal is one of the fixed texts, and no error
// holds the token. The reply is 6 + N + the answer's body, its status the
// answer's, its header object a JSON object of only the four names, in order,
// each the first value of that header when it is tab or visible ASCII; a
// dead token is reported at most once, for a 401 only. Every hop to the
// website passes the rules, or the request ends with the not_allowed text
// at the first that does not, and nothing is answered.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "account/cloud.hpp"
#include "build_config.hpp"
#include "fuzz_support.hpp"

namespace {

constexpr const char* kToken = "bmu_Fuzz-Canary-7f3a";
const std::string kSite = "https://fuzz.test";

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

bool visible_or_tab(std::string_view text) {
  for (const char c : text)
    if (c != '\t' && (c < ' ' || c > '~')) return false;
  return true;
}

// The allowed paths, from the rules as stated.
bool allowed(std::string_view p) {
  const bool sync = p.rfind("/api/v1/sync/", 0) == 0;
  const bool me = p == "/api/v1/me" || p.rfind("/api/v1/me?", 0) == 0;
  if (!sync && !me) return false;
  const std::string l = lower(p);
  for (const char* bad : {"..", "#", "\\", "%2e", "%2f", "%5c"})
    if (l.find(bad) != std::string::npos) return false;
  for (const char c : p)
    if (c <= ' ' || c > '~') return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto pieces = fuzz::split(fuzz::text(data, size));
  const unsigned flags = pieces.empty() || pieces[0].empty() ? 0u : static_cast<unsigned char>(pieces[0][0]);
  const std::size_t count = (flags & 128) ? 9 : 8;
  while (pieces.size() > count) {
    pieces[count - 1] += '\0' + pieces[count];
    pieces.erase(pieces.begin() + static_cast<long>(count));
  }
  pieces.resize(count);
  const std::string& body = pieces[count - 1];
  std::vector<platform::http::Hop> hops;
  if (flags & 128) {
    for (const auto& line : fuzz::split(pieces[7], '\n')) {
      if (line.empty()) continue;
      platform::http::Hop hop;
      hop.authorized = line[0] == '+';
      hop.target = line.substr(1);
      hop.url = (hop.authorized ? kSite : std::string("https://elsewhere.test")) + hop.target;
      hops.push_back(std::move(hop));
    }
  }

  platform::CommandRequest request;
  request.name = "pn_cloud_request";
  if (flags & 1) request.headers.add("x-pn-method", pieces[1]);
  if (flags & 2) request.headers.add("x-pn-path", pieces[2]);
  if (flags & 4) request.headers.add("x-pn-content-type", pieces[3]);
  request.body = platform::Bytes(pieces[4].begin(), pieces[4].end());
  if (flags & 16) {
    auto value = nlohmann::json::parse(pieces[4], nullptr, false);
    if (!value.is_discarded()) request.body = std::move(value);
  }

  platform::http::Response answer;
  answer.status = static_cast<int>(std::strtoul(pieces[5].c_str(), nullptr, 10) % 1000);
  for (const auto& line : fuzz::split(pieces[6], '\n')) {
    const auto colon = line.find(':');
    if (colon != std::string::npos) answer.headers.add(line.substr(0, colon), line.substr(colon + 1));
  }
  answer.body.assign(body.begin(), body.end());
  if (flags & 64) answer.body_error = "the connection was lost";

  int sent = 0;
  int dead = 0;
  bool refused_hop = false;
  account::CloudDeps deps;
  deps.load_token = [&] { return (flags & 8) ? std::optional<std::string>(kToken) : std::nullopt; };
  deps.send = [&](platform::http::Request r) -> platform::Result<platform::http::Response> {
    ++sent;
    const std::string shown = fuzz::shown(pieces[2]);
    PN_FUZZ_CHECK((flags & 2) && allowed(pieces[2]), shown);
    PN_FUZZ_CHECK(flags & 8, shown);
    PN_FUZZ_CHECK(r.method == "GET" || r.method == "POST", r.method);
    PN_FUZZ_CHECK(r.url == kSite + pieces[2], r.url);
    PN_FUZZ_CHECK(r.headers.find("Authorization") == std::optional<std::string_view>(std::string("Bearer ") + kToken),
                  shown);
    PN_FUZZ_CHECK(r.check_hop, "no check of the hops");
    platform::http::Hop first;
    first.url = r.url;
    first.target = pieces[2];
    first.authorized = true;
    PN_FUZZ_CHECK(r.check_hop(first), shown);
    for (const auto& hop : hops) {
      const bool passes = r.check_hop(hop);
      PN_FUZZ_CHECK(passes == (!hop.authorized || allowed(hop.target)), fuzz::shown(hop.target));
      if (!passes) {
        refused_hop = true;
        return platform::fail("a redirect was refused");
      }
    }
    if (flags & 32) return platform::fail("the website could not be reached");
    platform::http::Response out = answer;
    out.body.clear();
    if (r.on_head) r.on_head(out, out.body);
    out.body.insert(out.body.end(), answer.body.begin(), answer.body.end());
    return out;
  };
  deps.dead_token = [&](const std::string& token) {
    ++dead;
    PN_FUZZ_CHECK(token == kToken, token);
  };

  auto reply = account::cloud_request(kSite, request, deps);
  PN_FUZZ_CHECK(sent <= 1 && dead <= 1, std::to_string(sent) + " sent, " + std::to_string(dead) + " dead");
  if (!reply) {
    static const std::set<std::string> kRefusals = {
        "missing path", "not_allowed: only the sync API", "only GET and POST",
        std::string("signed_out: sign in to ") + build_config::account_host + " first"};
    const std::string& error = reply.error();
    PN_FUZZ_CHECK(kRefusals.count(error) || error.rfind("network: ", 0) == 0, error);
    PN_FUZZ_CHECK(error.find(kToken) == std::string::npos, error);
    PN_FUZZ_CHECK(dead == 0, error);
    PN_FUZZ_CHECK(!refused_hop || error == "not_allowed: only the sync API", error);
    return 0;
  }
  PN_FUZZ_CHECK(!refused_hop, "a reply after a refused redirect");
  PN_FUZZ_CHECK(sent == 1, "a reply without a request");
  PN_FUZZ_CHECK(dead == 0 || answer.status == 401, std::to_string(answer.status));

  const auto& bytes = reply.value();
  PN_FUZZ_CHECK(bytes.size() >= 6, "short reply");
  const int status = (bytes[0] << 8) | bytes[1];
  const std::size_t n = (std::size_t{bytes[2]} << 24) | (std::size_t{bytes[3]} << 16) | (std::size_t{bytes[4]} << 8) |
                        std::size_t{bytes[5]};
  PN_FUZZ_CHECK(status == answer.status, std::to_string(status));
  PN_FUZZ_CHECK(bytes.size() == 6 + n + answer.body.size(), "reply length");
  PN_FUZZ_CHECK(std::equal(answer.body.begin(), answer.body.end(), bytes.begin() + 6 + static_cast<long>(n)),
                "the body is not the answer's");
  const auto object = nlohmann::ordered_json::parse(bytes.begin() + 6, bytes.begin() + 6 + static_cast<long>(n),
                                                    nullptr, false);
  PN_FUZZ_CHECK(object.is_object(), "header object");
  auto next = object.begin();
  for (const char* name : {"content-type", "retry-after", "x-plenwick-sha256", "x-plenwick-version"}) {
    const auto first = answer.headers.find(name);
    if (!first || !visible_or_tab(*first)) continue;
    PN_FUZZ_CHECK(next != object.end() && next.key() == name && next.value() == std::string(*first), name);
    ++next;
  }
  PN_FUZZ_CHECK(next == object.end(), object.dump());
  return 0;
}
