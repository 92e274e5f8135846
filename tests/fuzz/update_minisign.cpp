// Minisign public keys and signatures as the updater decodes them (the
// base64 of the whole file), and the check of a signature over data. Input:
// key NUL signature NUL signed data.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz_support.hpp"
#include "platform/updater_minisign.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace platform::updater;
  auto pieces = fuzz::split(fuzz::text(data, size));
  pieces.resize(3);
  auto key = decode_public_key(pieces[0]);
  auto sig = decode_signature(pieces[1]);
  if (!key || !sig) return 0;
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(pieces[2].data()),
                                            pieces[2].size());
  const auto verified = verify_signature(key.value(), sig.value(), bytes);
  // Another key id never verifies, whatever the signature says.
  if (key->key_id != sig->key_id) PN_FUZZ_CHECK(!verified, "a signature of another key id verified");
  if (verified) {
    // One more byte of data, and it no longer does.
    std::string longer = pieces[2] + "x";
    const std::span<const std::uint8_t> more(reinterpret_cast<const std::uint8_t*>(longer.data()),
                                             longer.size());
    PN_FUZZ_CHECK(!verify_signature(key.value(), sig.value(), more), "a signature verified two texts");
  }
  return 0;
}
