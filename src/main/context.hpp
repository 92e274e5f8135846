// The fixed description of this build: identity, default window icons and
// the platform's built-in start page (the missing-files notice).
#pragma once

#include <optional>
#include <string_view>

#include "platform/bytes.hpp"
#include "platform/context.hpp"

namespace shell {

// Builds the application context. Called once, on the context thread.
platform::Context generated_context();

// The built-in asset table: the decompressed bytes for a key ("/index.html"),
// or none. Keys are compared as exact texts; a key without its leading "/"
// names the same entry.
std::optional<platform::Bytes> lookup_asset(std::string_view key);

}  // namespace shell
