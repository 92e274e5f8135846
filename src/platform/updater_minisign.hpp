// Minisign signatures, checked with libsodium.
//
// A public-key file is two lines: "untrusted comment: ..." and the base64 of
// "Ed", the 8-byte key id and the 32-byte Ed25519 key. A signature file is
// four: "untrusted comment: ...", the base64 of the algorithm ("Ed": the
// signature is over the file itself; "ED": over its BLAKE2b-512 hash), the
// key id and the 64-byte signature, then "trusted comment: ..." and the
// base64 of the 64-byte global signature over the signature and the trusted
// comment's text. The updater is given both files as the base64 of their
// whole text.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace platform::updater {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED"
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // without its "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// Any thread. The error says what could not be decoded.
Result<PublicKey> decode_public_key(std::string_view base64_of_file);
Result<Signature> decode_signature(std::string_view base64_of_file);

// Any thread. Fails unless the key ids match, the signature verifies over
// `data` and the global signature over the signature and trusted comment.
Status verify_signature(const PublicKey& key, const Signature& signature, std::span<const std::uint8_t> data);

}  // namespace platform::updater
