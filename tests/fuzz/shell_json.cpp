// shell.json: the reader, and what the setup hook builds from what it read
// (the site's extra headers, the update feed, the shell flags).
//
// Properties: a file that reads is read the same again from its object form
// and from its array form as a writer would write them; a header the site
// keeps can go on the wire; the feed is the endpoint, only for "https://".
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "fuzz_support.hpp"
#include "main/config.hpp"
#include "pages/flags.hpp"
#include "protocol/site.hpp"
#include "updates/updates.hpp"

namespace {

using nlohmann::json;

// Builds the "updates" member as a writer would: null when the config has none, so reading it back
// should give no updates again. The auto_ field is written under the key "auto".
json updates_value(const std::optional<updates::UpdateConfig>& u) {
  if (!u) return nullptr;
  return json{{"endpoint", u->endpoint}, {"pubkey", u->pubkey}, {"auto", u->auto_}};
}

// Copies the header map into a JSON object; std::map iterates in sorted name order and holds each
// name once, so the written object never names a member twice.
json headers_value(const std::map<std::string, std::string>& headers) {
  json out = json::object();
  for (const auto& [name, value] : headers) out[name] = value;
  return out;
}

// Object form of the whole config. The account is set after the initializer so that an absent
// account is written as null rather than left out.
json object_form(const shell::ShellConfig& c) {
  json out{{"app", c.app},         {"name", c.name},
           {"version", c.version}, {"headers", headers_value(c.headers)},
           {"suite", c.suite},     {"updates", updates_value(c.updates)}};
  out["account"] = c.account ? json(*c.account) : json(nullptr);
  return out;
}

// Array form: the same seven values by position, in the order app, name, version, headers, suite,
// account, updates.
json array_form(const shell::ShellConfig& c) {
  return json::array({c.app, c.name, c.version, headers_value(c.headers), c.suite,
                      c.account ? json(*c.account) : json(nullptr), updates_value(c.updates)});
}

// Compares updates by its three members rather than with ==.
bool same(const shell::ShellConfig& a, const shell::ShellConfig& b) {
  const bool same_updates =
      a.updates.has_value() == b.updates.has_value() &&
      (!a.updates || (a.updates->endpoint == b.updates->endpoint && a.updates->pubkey == b.updates->pubkey &&
                      a.updates->auto_ == b.updates->auto_));
  return a.app == b.app && a.name == b.name && a.version == b.version && a.headers == b.headers &&
         a.suite == b.suite && a.account == b.account && same_updates;
}

// HTTP token characters: letters, digits and the fifteen listed symbols; any other byte in a
// header name fails the check.
bool token_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::text(data, size);
  auto read = shell::read_shell_config(input);
  if (!read) {
    PN_FUZZ_CHECK(!read.error().empty(), "a refusal says why");
    return 0;
  }
  const shell::ShellConfig& config = read.value();

  // Each written form must read without refusal and give the same config, so a field the reader
  // loses or changes shows up here.
  for (const json& written : {object_form(config), array_form(config)}) {
    auto again = shell::read_shell_config(written.dump());
    PN_FUZZ_CHECK(again.ok(), written.dump() + " -> " + (again ? std::string() : again.error()));
    PN_FUZZ_CHECK(same(config, again.value()), written.dump());
  }

  const protocol::Site site = protocol::make_site("/nonexistent", config.headers);
  // Each header the site keeps must come from the config unchanged, with a non-empty token name.
  for (const auto& [name, value] : site.headers) {
    PN_FUZZ_CHECK(config.headers.count(name) && config.headers.at(name) == value, fuzz::shown(name));
    PN_FUZZ_CHECK(!name.empty(), "an empty header name");
    for (const char c : name) PN_FUZZ_CHECK(token_char(static_cast<unsigned char>(c)), fuzz::shown(name));
    for (const char c : value) {
      const auto b = static_cast<unsigned char>(c);
      // Value bytes: tab, or 0x20 and above except DEL; bytes 0x80 and up pass, so UTF-8 values
      // are allowed.
      PN_FUZZ_CHECK(b == '\t' || (b >= 0x20 && b != 0x7F), fuzz::shown(value));
    }
  }

  const auto feed = updates::usable_feed(config.updates);
  if (feed) {
    PN_FUZZ_CHECK(config.updates && *feed == config.updates->endpoint, *feed);
    PN_FUZZ_CHECK(feed->rfind("https://", 0) == 0, *feed);
  }
  (void)pages::flags_script(config.account.value_or(true), config.suite);
  (void)shell::info_json(config, "main").dump();
  return 0;
}
