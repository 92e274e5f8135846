// Sizes, positions and monitors. Physical pixels unless a name says logical.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Size&) const = default;
};

struct Position {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const Position&) const = default;
};

struct LogicalSize {
  double width = 0;
  double height = 0;
};

struct LogicalPosition {
  double x = 0;
  double y = 0;
};

// A monitor's full rectangle (not its work area), physical pixels.
struct Monitor {
  std::string name;
  Position position;
  Size size;
  double scale_factor = 1.0;
  bool operator==(const Monitor&) const = default;
};

}  // namespace platform
