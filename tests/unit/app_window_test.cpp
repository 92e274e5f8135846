#include "pages/app_window.hpp"

#include <gtest/gtest.h>

namespace {

using pages::popup_placement;
using pages::Rect;

platform::Monitor monitor(int x, int y, unsigned w, unsigned h) {
  platform::Monitor m;
  m.position = {x, y};
  m.size = {w, h};
  return m;
}

TEST(PopupPlacement, StaysWhenAMonitorShowsEnoughOfIt) {
  const std::vector<platform::Monitor> screens = {monitor(0, 0, 1920, 1080), monitor(1920, 0, 1280, 1024)};
  struct Case {
    const char* what;
    Rect popup;
    bool stays;
  } cases[] = {
      {"fully inside", {100, 100, 800, 600}, true},
      {"exactly 64 by 32 showing at the right edge", {1920 + 1280 - 64, 1024 - 32, 800, 600}, true},
      {"63 across", {1920 + 1280 - 63, 100, 800, 600}, false},
      {"31 down", {100, 1080 - 31, 800, 600}, false},
      {"left of everything", {-900, 100, 800, 600}, false},
      {"straddling both monitors", {1800, 100, 400, 300}, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(!popup_placement(c.popup, screens, screens[0]).has_value(), c.stays) << c.what;
}

TEST(PopupPlacement, CentresAndShrinksOnTheTarget) {
  const std::vector<platform::Monitor> screens = {monitor(0, 0, 1920, 1080), monitor(1920, 0, 1280, 1024)};
  // Off every monitor: centred on the target, sizes odd to check the rounding down.
  EXPECT_EQ(popup_placement({5000, 5000, 801, 601}, screens, screens[1]),
            (Rect{1920 + (1280 - 801) / 2, (1024 - 601) / 2, 801, 601}));
  // Larger than the target: shrunk to it and placed at its corner.
  EXPECT_EQ(popup_placement({-4000, 0, 3000, 2000}, screens, screens[1]), (Rect{1920, 0, 1280, 1024}));
  // No monitors known and no target: stays.
  EXPECT_FALSE(popup_placement({5000, 5000, 800, 600}, {}, std::nullopt).has_value());
  // No monitor shows it but the target is known: moves there even with an empty list.
  EXPECT_EQ(popup_placement({5000, 5000, 800, 600}, {}, screens[0]), (Rect{560, 240, 800, 600}));
}

}  // namespace
