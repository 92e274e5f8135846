/*
 * Makes control tokens and session ids from libsodium's random source, initialising the library
 * exactly once, safely across threads, before the first draw.
 */
#include "control/random.hpp"

#include <sodium.h>

#include <array>
#include <cstdlib>
#include <mutex>

namespace control {
namespace {

void ready() {
  static std::once_flag once;
  // When several threads arrive first at the same time, they all wait for the single sodium_init
  // call to finish.
  std::call_once(once, [] {
    if (sodium_init() < 0) std::abort();  // no random source: a broken invariant
  });
}

}  // namespace

std::string new_control_token() {
  ready();
  std::array<unsigned char, 32> bytes;
  randombytes_buf(bytes.data(), bytes.size());
  constexpr int kVariant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  // ENCODED_LEN counts a terminating NUL, so the string is one character longer than needed.
  // Cutting at the first NUL leaves the 43 characters.
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), kVariant), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), kVariant);
  text.resize(text.find('\0'));
  // Zeroing the random bytes keeps the secret from staying in stack memory.
  sodium_memzero(bytes.data(), bytes.size());
  return text;
}

std::string new_session_id() {
  ready();
  std::array<unsigned char, 16> bytes;
  randombytes_buf(bytes.data(), bytes.size());
  std::string text(bytes.size() * 2 + 1, '\0');
  sodium_bin2hex(text.data(), text.size(), bytes.data(), bytes.size());
  // bin2hex writes 32 digits and a NUL into the 33 characters, and this drops the NUL.
  text.pop_back();
  return text;
}

}  // namespace control
