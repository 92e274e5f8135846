// Minisign public keys and signatures as the updater decodes them (the
// base64 of the whole file), and the check of a signature over data. The
// input is split at its first NUL byte: the key, then the signature; what
// follows a second NUL is the signed data.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/updater_minisign.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace platform::updater;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto first = input.find('\0');
  const std::string_view key_text = input.substr(0, first);
  std::string_view rest = first == std::string_view::npos ? std::string_view() : input.substr(first + 1);
  const auto second = rest.find('\0');
  const std::string_view sig_text = rest.substr(0, second);
  const std::string_view signed_data =
      second == std::string_view::npos ? std::string_view() : rest.substr(second + 1);

  auto key = decode_public_key(key_text);
  auto sig = decode_signature(sig_text);
  if (key && sig) {
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(signed_data.data()),
                                              signed_data.size());
    (void)verify_signature(key.value(), sig.value(), bytes);
  }
  return 0;
}
