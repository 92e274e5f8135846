/*
 * Reads minisign public-key and signature files, each given as the base64 of the whole file, and
 * checks a signature with libsodium's Ed25519. Both decoders base64-decode the outer text, split
 * it into lines, then decode the inner base64 lines and slice their fixed byte layout into the
 * header's structs. verify_signature compares key ids, checks the signature over the data (or over
 * its BLAKE2b hash when prehashed), then the global signature that binds the trusted comment.
 */
#include "platform/updater_minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <optional>
#include <vector>

namespace platform::updater {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

bool sodium_ready() {
  // sodium_init gives 0, or 1 when already initialized, and -1 on failure; the function-local
  // static runs it once, even across threads, and later calls reuse the outcome.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Standard base64 with padding, nothing else allowed in it.
std::optional<std::vector<std::uint8_t>> base64(std::string_view text) {
  if (!sodium_ready()) return std::nullopt;
  // Each 4 characters decode to at most 3 bytes, with 3 spare; 8 characters reserve 9 bytes.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // No characters are ignored and the whole text must be consumed, so anything after valid base64
  // fails instead of being dropped.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(length);
  return out;
}

// The file's lines, each without its line break (LF or CRLF); a final line
// break ends the last line rather than starting an empty one.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto at = text.find('\n');
    std::string_view line = text.substr(0, at);
    // Example: "a\r\nb\n" yields "a" and "b"; an empty line between others is kept, so line
    // positions stay fixed.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  return lines;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

template <std::size_t N>
void copy_to(std::array<std::uint8_t, N>& out, const std::uint8_t* from) {
  std::memcpy(out.data(), from, N);
}

}  // namespace

Result<PublicKey> decode_public_key(std::string_view base64_of_file) {
  const auto file = base64(base64_of_file);
  if (!file) return fail("the public key is not base64 text");
  const std::string_view text(reinterpret_cast<const char*>(file->data()), file->size());
  const auto lines = lines_of(text);
  if (lines.size() < 2 || !starts_with(lines[0], kUntrusted))
    return fail("the public key is not a minisign key file");
  const auto bytes = base64(lines[1]);
  // 42 bytes: the two algorithm letters, the 8-byte key id at offset 2 and the 32-byte key at
  // offset 10.
  if (!bytes || bytes->size() != 42) return fail("the public key's key line cannot be decoded");
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') return fail("the public key is not an Ed25519 key");
  PublicKey key;
  copy_to(key.key_id, bytes->data() + 2);
  copy_to(key.key, bytes->data() + 10);
  return key;
}

Result<Signature> decode_signature(std::string_view base64_of_file) {
  const auto file = base64(base64_of_file);
  if (!file) return fail("the signature is not base64 text");
  const std::string_view text(reinterpret_cast<const char*>(file->data()), file->size());
  const auto lines = lines_of(text);
  if (lines.size() < 4 || !starts_with(lines[0], kUntrusted) || !starts_with(lines[2], kTrusted))
    return fail("the signature is not a minisign signature file");
  const auto bytes = base64(lines[1]);
  // 74 bytes: two algorithm letters, the key id at offset 2 and the 64-byte signature at offset
  // 10.
  if (!bytes || bytes->size() != 74) return fail("the signature line cannot be decoded");
  Signature sig;
  if ((*bytes)[0] == 'E' && (*bytes)[1] == 'd')
    sig.prehashed = false;
  else if ((*bytes)[0] == 'E' && (*bytes)[1] == 'D')
    sig.prehashed = true;
  else
    return fail("the signature's algorithm is not one minisign uses");
  copy_to(sig.key_id, bytes->data() + 2);
  copy_to(sig.signature, bytes->data() + 10);
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  const auto global = base64(lines[3]);
  if (!global || global->size() != 64) return fail("the global signature cannot be decoded");
  copy_to(sig.global_signature, global->data());
  return sig;
}

Status verify_signature(const PublicKey& key, const Signature& sig, std::span<const std::uint8_t> data) {
  if (!sodium_ready()) return fail("the signature check cannot start (libsodium)");
  // Compared first, so a package signed with another key reports that instead of a failed
  // signature.
  if (key.key_id != sig.key_id) return fail("the package was signed with another key");
  int rc;
  if (sig.prehashed) {
    // An "ED" signature is over the full 64-byte BLAKE2b hash of the data, computed with no key.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
    rc = crypto_sign_verify_detached(sig.signature.data(), hash.data(), hash.size(), key.key.data());
  } else {
    rc = crypto_sign_verify_detached(sig.signature.data(), data.data(), data.size(), key.key.data());
  }
  if (rc != 0) return fail("the package's signature does not verify");
  // The global signature covers the 64 signature bytes followed directly by the trusted comment
  // text, which was stored without its prefix; checking it after the data signature ties that
  // comment to this signature.
  std::vector<std::uint8_t> global(sig.signature.begin(), sig.signature.end());
  global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), global.data(), global.size(),
                                  key.key.data()) != 0)
    return fail("the signature's trusted comment does not verify");
  return ok();
}

}  // namespace platform::updater
