// Addresses on the plenwick scheme, and which addresses a window of the shell
// may load itself.
#pragma once

#include <string>
#include <string_view>

namespace protocol {

// The origin every page of the shell is served under.
inline constexpr std::string_view kSchemeOrigin = "plenwick://localhost/";

// True for addresses a window of the shell loads itself: the schemes blob,
// data, about and plenwick, and http or https on the host plenwick.localhost
// (any port). Schemes and hosts compare in lower case. Any thread.
bool is_internal_url(std::string_view url);

// The address of a relative reference ("index.html", "apps/x/index.html?q")
// resolved against the scheme origin by the WHATWG URL rules: dot segments
// applied, characters outside the path, query and fragment sets
// percent-encoded. Only relative references are supported: one with a
// scheme, an authority ("//") or text that is not UTF-8 is a broken
// invariant and ends the process with "start url". Any thread.
std::string start_url(std::string_view path);

}  // namespace protocol
