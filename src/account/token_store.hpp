// The account token in the system's secret store: one item per application
// identifier and account host, with the attributes service = the identifier
// and username = the host, labelled "{host}.{identifier}", its secret the
// token's UTF-8 text. A token stored by one build is found by the next as
// long as the host and the identifier stay.
//
// Every call blocks for the store's round trip: task threads and the sign-in
// poll thread only, never the main thread. Nothing here logs the token or
// puts it into an error text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/credentials.hpp"
#include "platform/result.hpp"

namespace account {

// The longest token the store takes, in UTF-16 code units (the limit of the
// credential entry on every platform the shell is built for).
inline constexpr std::size_t kMaxTokenUnits = 1280;

// The token's entry in a store.
struct CredentialEntry {
  platform::CredentialStore* store;
  std::string service;   // the application identifier
  std::string username;  // the account host
  std::string label;     // "{host}.{identifier}"
};

// The entry for the application identifier and the build's account host.
CredentialEntry credential_entry(platform::CredentialStore& store, const std::string& app_id);

// A token the shell can use: the build's four-character prefix followed only
// by bytes "!".."~" (it goes into an Authorization header as it is).
bool is_valid_token(std::string_view text);

// Replaces the entry's item(s) with the token. A token over kMaxTokenUnits
// UTF-16 code units fails before anything is written, with "Attribute
// 'password encoded as UTF-16' is longer than platform limit of 2560 chars";
// otherwise the store's own failure. The caller checks is_valid_token first.
platform::Status store_token(const CredentialEntry& entry, const std::string& token);

// The stored token, or none: no item, the store failed, or the stored text is
// not a valid token (which then stays where it is).
std::optional<std::string> load_token(platform::CredentialStore& store, const std::string& app_id);

// Removes the entry's item(s); every failure is ignored.
void delete_token(platform::CredentialStore& store, const std::string& app_id);

// The length of UTF-8 text in UTF-16 code units (an invalid byte counts as
// one unit, as its replacement character would).
std::size_t utf16_units(std::string_view utf8);

}  // namespace account
