// The shell's text helpers are the platform layer's.
#pragma once

#include "platform/text.hpp"

namespace shell {
namespace text = platform::text;
}  // namespace shell
