// The fixed description of this build that the application is started with.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bytes.hpp"

namespace platform {

struct Icon {
  std::vector<std::uint8_t> png;  // an encoded PNG image
};

struct Context {
  std::string product_name;
  std::string version;  // major.minor.patch
  std::string identifier;
  // The default window icon list, given to every window.
  std::vector<Icon> icons;
  // The platform's own built-in origin ("pnasset"): the bytes of an asset by
  // key, or none. Never loaded by a window of the shell.
  std::function<std::optional<Bytes>(std::string_view key)> asset;
};

}  // namespace platform
