/*
 * Keeps the account token in one credential entry built from the application identifier and the
 * build's host, checks a token's shape, and enforces the store's length limit before writing.
 * load_token and delete_token rebuild the same entry, so writes, reads and removals all reach one
 * item.
 */
#include "account/token_store.hpp"

#include <unicode/ustring.h>

#include <cstdint>

#include "build_config.hpp"

namespace account {

CredentialEntry credential_entry(platform::CredentialStore& store, const std::string& app_id) {
  const std::string host = build_config::account_host;
  return CredentialEntry{&store, app_id, host, host + "." + app_id};
}

bool is_valid_token(std::string_view text) {
  const std::string_view prefix = build_config::token_prefix;
  // substr stops at the text's end, so text shorter than the prefix simply compares unequal.
  if (text.substr(0, prefix.size()) != prefix) return false;
  for (unsigned char c : text)
    if (c < '!' || c > '~') return false;
  return true;
}

std::size_t utf16_units(std::string_view utf8) {
  if (utf8.empty()) return 0;
  // Never fewer units than bytes / 3: text this long is over any limit.
  if (utf8.size() > static_cast<std::size_t>(INT32_MAX)) return utf8.size();
  int32_t units = 0;
  // The status stays unchecked, since a preflight with no buffer reports an overflow while still
  // filling `units`.
  UErrorCode status = U_ZERO_ERROR;
  // Preflight: measures without writing; invalid bytes count as U+FFFD.
  u_strFromUTF8WithSub(nullptr, 0, &units, utf8.data(), static_cast<int32_t>(utf8.size()), 0xFFFD, nullptr,
                       &status);
  return static_cast<std::size_t>(units);
}

platform::Status store_token(const CredentialEntry& entry, const std::string& token) {
  // The message counts bytes of UTF-16, so 1280 units read as 2560.
  if (utf16_units(token) > kMaxTokenUnits)
    return platform::fail("Attribute 'password encoded as UTF-16' is longer than platform limit of " +
                          std::to_string(kMaxTokenUnits * 2) + " chars");
  return entry.store->store(entry.service, entry.username, entry.label, token);
}

std::optional<std::string> load_token(platform::CredentialStore& store, const std::string& app_id) {
  const CredentialEntry entry = credential_entry(store, app_id);
  auto found = store.lookup(entry.service, entry.username);
  // Text that is not a valid token yields none but stays stored; only delete_token removes it.
  if (!found || !found.value() || !is_valid_token(*found.value())) return std::nullopt;
  return std::move(found).value();
}

void delete_token(platform::CredentialStore& store, const std::string& app_id) {
  const CredentialEntry entry = credential_entry(store, app_id);
  (void)store.clear(entry.service, entry.username);
}

}  // namespace account
