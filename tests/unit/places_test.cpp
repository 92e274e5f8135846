#include "windows/places.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>

#include "fake_app.hpp"
#include "windows/suite.hpp"

namespace {

namespace fs = std::filesystem;
using platform::Monitor;
using platform::Position;
using platform::Size;
using windows::Place;
using windows::PlaceMap;

constexpr std::int32_t kI32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kI32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::uint32_t kU32Max = std::numeric_limits<std::uint32_t>::max();

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(PlacesReader, EachRuleOfTheFile) {
  const Place a{10, -20, 1000, 700, false};
  const Place b{-5, 7, 960, 600, true};
  const struct {
    const char* text;
    PlaceMap expected;
  } cases[] = {
      {R"({"alpha":{"x":10,"y":-20,"w":1000,"h":700,"maximized":false}})", {{"alpha", a}}},
      {R"({"alpha":[10,-20,1000,700,false],"beta":{"maximized":true,"h":600,"w":960,"y":7,"x":-5}})",
       {{"alpha", a}, {"beta", b}}},
      {" \t\r\n{\"alpha\":[10,-20,1000,700,false]} \n", {{"alpha", a}}},
      {R"({"alpha":{"x":10,"y":-20,"w":1000,"h":700,"maximized":false,"extra":{"k":1,"k":2}}})",
       {{"alpha", a}}},
      {R"({})", {}},
      // A later entry of the same application wins.
      {R"({"alpha":[1,1,1,1,true],"alpha":[10,-20,1000,700,false]})", {{"alpha", a}}},
      // Each number at the ends of its range.
      {R"({"e":[-2147483648,2147483647,4294967295,0,false]})",
       {{"e", {kI32Min, kI32Max, kU32Max, 0, false}}}},
      // Everything below empties the whole file.
      {R"({"alpha":[10,-20,1000,700,false],"beta":{"x":1,"y":1,"w":1,"h":1}})", {}},  // one lacks maximized
      {R"({"alpha":{"x":1,"x":2,"y":1,"w":1,"h":1,"maximized":false}})", {}},        // a key twice in a Place
      {R"({"alpha":{"x":1,"y":1,"w":1,"h":1,"maximized":false,"k":1,"k":2}})", {}},  // any key twice
      {R"({"alpha":[1,1,1,1],"alpha":[10,-20,1000,700,false]})", {}},  // the replaced entry is still read
      {R"({"alpha":[1,1,1,1,false,0]})", {}},
      {R"({"alpha":[1,1,1,1]})", {}},
      {R"({"alpha":[2147483648,1,1,1,false]})", {}},
      {R"({"alpha":[-2147483649,1,1,1,false]})", {}},
      {R"({"alpha":[1,1,-1,1,false]})", {}},
      {R"({"alpha":[1,1,4294967296,1,false]})", {}},
      {R"({"alpha":[1.0,1,1,1,false]})", {}},
      {R"({"alpha":[1e2,1,1,1,false]})", {}},
      {R"({"alpha":[1,1,1,1,1]})", {}},
      {R"({"alpha":[1,1,1,1,null]})", {}},
      {R"({"alpha":"[1,1,1,1,false]"})", {}},
      {R"({"alpha":null})", {}},
      {R"([{"x":1,"y":1,"w":1,"h":1,"maximized":false}])", {}},
      {R"({"alpha":[1,1,1,1,false]} x)", {}},
      {R"({"alpha":[1,1,1,1,false]}{})", {}},
      {"\xEF\xBB\xBF{\"alpha\":[1,1,1,1,false]}", {}},
      {R"({"alpha":[1,1,1,1,false])", {}},
      {"", {}},
      {"null", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(windows::read_places(c.text), c.expected) << c.text;
}

TEST(PlacesReader, WrittenFormIsCompactInKeyOrderAndReadsBack) {
  const PlaceMap places = {{"beta", {-5, 7, 960, 600, true}}, {"alpha", {10, -20, 1000, 700, false}}};
  const std::string text = windows::places_json(places);
  EXPECT_EQ(text, R"({"alpha":{"x":10,"y":-20,"w":1000,"h":700,"maximized":false},)"
                  R"("beta":{"x":-5,"y":7,"w":960,"h":600,"maximized":true}})");
  EXPECT_EQ(windows::read_places(text), places);
  EXPECT_EQ(windows::places_json({}), "{}");
}

// The file as the shell writes it after many applications have had a
// window: reading it and writing it back takes time in proportion to its
// size (the ordinary time limit of the test is the check).
TEST(PlacesReader, AHundredThousandEntriesReadAndWriteBack) {
  PlaceMap places;
  for (std::int32_t i = 0; i < 100000; ++i)
    places["app" + std::to_string(i)] = {i - 50000, -i, static_cast<std::uint32_t>(960 + i % 1000),
                                         static_cast<std::uint32_t>(600 + i % 500), i % 3 == 0};
  const std::string text = windows::places_json(places);
  EXPECT_EQ(text.rfind(R"({"app0":{"x":-50000,"y":0,"w":960,"h":600,"maximized":true},"app1":{)", 0), 0u);
  EXPECT_EQ(windows::read_places(text), places);

  // One invalid entry at the very end empties the file.
  EXPECT_EQ(windows::read_places(text.substr(0, text.size() - 1) + R"(,"last":[1,1,1,1]})"), PlaceMap{});
}

TEST(VisiblePlace, OverlapOfAMonitor) {
  const std::vector<Monitor> one = {{"a", {0, 0}, {1920, 1080}, 1.0}};
  const std::vector<Monitor> two = {{"a", {0, 0}, {1920, 1080}, 1.0}, {"b", {-1280, 0}, {1280, 1024}, 1.0}};
  const std::vector<Monitor> far = {{"far", {kI32Max - 1000, kI32Min}, {kU32Max, kU32Max}, 1.0}};
  const struct {
    Place place;
    const std::vector<Monitor>& monitors;
    bool visible;
  } cases[] = {
      {{1920 - 64, 1080 - 32, 400, 300, false}, one, true},  // exactly 64 by 32
      {{1920 - 63, 1080 - 32, 400, 300, false}, one, false},
      {{1920 - 64, 1080 - 31, 400, 300, false}, one, false},
      {{-336, -268, 400, 300, false}, one, true},  // 64 by 32 from above and to the left
      {{-337, -268, 400, 300, false}, one, false},
      {{3000, 100, 400, 300, false}, one, false},  // on no monitor
      {{-1000, 100, 400, 300, true}, one, false},
      {{-1000, 100, 400, 300, true}, two, true},  // the monitor left of the primary
      {{100, 100, 400, 300, false}, {}, false},   // no monitors
      {{100, 100, 0, 0, false}, one, false},
      // Near the ends of the range: the sums do not overflow.
      {{kI32Max, kI32Min, 32767, 32767, false}, far, true},
      {{kI32Max - 63, 0, 32767, 32767, false}, one, false},
      {{kI32Min, kI32Min, 32767, 32767, false}, one, false},
      // Larger than an X11 window can be: never visible.
      {{0, 0, 32768, 600, false}, one, false},
      {{0, 0, 960, 32768, false}, one, false},
      {{kI32Max, kI32Max, kU32Max, kU32Max, false}, one, false},
      {{kI32Min, kI32Min, kU32Max, kU32Max, false}, far, false},
  };
  for (const auto& c : cases) {
    const auto got = windows::visible_place(c.place, c.monitors);
    EXPECT_EQ(got.has_value(), c.visible)
        << c.place.x << "," << c.place.y << " " << c.place.w << "x" << c.place.h;
    if (got) {
      EXPECT_EQ(*got, c.place);
    }
  }
  EXPECT_FALSE(windows::visible_place(std::nullopt, one));
}

TEST(CapturePlace, InnerSizeInLogicalPixels) {
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    Size inner;
    double scale;
    std::uint32_t w, h;
  } cases[] = {
      {{1500, 900}, 1.5, 1000, 600}, {{1001, 601}, 2.0, 500, 300},
      {{1000, 700}, 1.0, 1000, 700}, {{1000, 700}, nan, 0, 0},
      {{0, 0}, 0.0, 0, 0},           {{100, 100}, 0.0, kU32Max, kU32Max},
      {{100, 100}, -1.0, 0, 0},      {{1000, 1}, 1e-10, kU32Max, kU32Max},
      {{100, 100}, inf, 0, 0},       {{kU32Max, kU32Max}, 1.0, kU32Max, kU32Max},
  };
  for (const auto& c : cases) {
    const Place p = windows::place_from(true, {-7, 9}, c.inner, c.scale);
    EXPECT_EQ(p, (Place{-7, 9, c.w, c.h, true}))
        << c.inner.width << "x" << c.inner.height << " at " << c.scale;
  }
}

// A window whose queries answer or fail as a test says.
class PlacedWindow : public testing_support::StubWindow {
 public:
  explicit PlacedWindow(std::string label = "app-alpha-1") : StubWindow(std::move(label)) {}
  platform::Result<bool> maximized = false;
  platform::Result<Position> position = Position{30, 40};
  platform::Result<Size> size = Size{1200, 800};
  platform::Result<double> scale = 2.0;
  platform::Result<bool> is_maximized() const override { return maximized; }
  platform::Result<Position> outer_position() const override { return position; }
  platform::Result<Size> inner_size() const override { return size; }
  platform::Result<double> scale_factor() const override { return scale; }
};

TEST(CapturePlace, WhatTheWindowCannotTell) {
  PlacedWindow w;
  EXPECT_EQ(windows::capture_place(w), (Place{30, 40, 600, 400, false}));
  w.maximized = platform::fail("no");
  w.scale = platform::fail("no");
  EXPECT_EQ(windows::capture_place(w), (Place{30, 40, 1200, 800, false}));
  w.maximized = true;
  EXPECT_EQ(windows::capture_place(w), (Place{30, 40, 1200, 800, true}));
  w.position = platform::fail("gone");
  EXPECT_FALSE(windows::capture_place(w));
  w.position = Position{};
  w.size = platform::fail("gone");
  EXPECT_FALSE(windows::capture_place(w));
}

TEST(StorePlace, WritesTheWholeMapAtomicallyAndKeepsMemoryWhenItCannot) {
  testing_support::TempDir dir("pn-places");
  const fs::path file = dir.path / "sub" / "folder" / "places.json";
  windows::Suite suite("/app", file, {{"beta", {1, 2, 3, 4, true}}}, true);
  windows::store_place(suite, "alpha", {10, -20, 1000, 700, false});
  EXPECT_EQ(read_file(file), R"({"alpha":{"x":10,"y":-20,"w":1000,"h":700,"maximized":false},)"
                             R"("beta":{"x":1,"y":2,"w":3,"h":4,"maximized":true}})");
  windows::store_place(suite, "alpha", {11, 12, 13, 14, true});
  EXPECT_EQ(windows::read_places(read_file(file)).at("alpha"), (Place{11, 12, 13, 14, true}));
  // Nothing but the file itself is left in its folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);

  // A path that cannot be written: a folder stands where the file would go.
  const fs::path blocked = dir.path / "blocked.json";
  fs::create_directories(blocked / "inside");
  windows::Suite stuck("/app", blocked, {}, true);
  windows::store_place(stuck, "alpha", {5, 6, 960, 600, false});
  EXPECT_EQ(stuck.place("alpha"), (Place{5, 6, 960, 600, false}));
  EXPECT_TRUE(fs::is_directory(blocked / "inside"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()),
            2);  // sub, blocked.json

  // Without a path places live in memory only.
  windows::Suite memory("/app", std::nullopt, {}, true);
  windows::store_place(memory, "alpha", {5, 6, 960, 600, false});
  EXPECT_EQ(memory.place("alpha"), (Place{5, 6, 960, 600, false}));
}

// The hub: records what is evaluated in its page.
class HubWindow : public testing_support::StubWindow {
 public:
  HubWindow() : StubWindow("main") {}
  void eval(std::string script) override { scripts.push_back(std::move(script)); }
  std::vector<std::string> scripts;
};

TEST(AppWindowEvents, EachEventOfTheTable) {
  using Kind = platform::WindowEvent::Kind;
  testing_support::TempDir dir("pn-places");
  const fs::path file = dir.path / "places.json";
  testing_support::FakeApp app;
  auto hub = std::make_shared<HubWindow>();
  app.add_window(hub);
  windows::Suite suite("/app", file, {}, true);
  PlacedWindow window("app-alpha-3");
  auto event = [&](Kind kind, bool focused = false) {
    platform::WindowEvent e{};
    e.kind = kind;
    e.focused = focused;
    windows::handle_app_window_event(app, suite, "alpha", "app-alpha-3", window, e);
  };
  const auto script = [](const char* type) { return windows::hub_event_script(type, "app-alpha-3"); };
  EXPECT_EQ(script("closed"),
            R"(window.__pnDesktopWindows&&window.__pnDesktopWindows({"id":"app-alpha-3","type":"closed"}))");

  // Moves and resizes change memory only.
  event(Kind::Moved);
  EXPECT_EQ(suite.place("alpha"), (Place{30, 40, 600, 400, false}));
  window.position = Position{50, 60};
  event(Kind::Resized);
  EXPECT_EQ(suite.place("alpha"), (Place{50, 60, 600, 400, false}));
  EXPECT_FALSE(fs::exists(file));
  // A window that cannot tell its place changes nothing.
  window.size = platform::fail("gone");
  event(Kind::Moved);
  event(Kind::CloseRequested);
  EXPECT_EQ(suite.place("alpha"), (Place{50, 60, 600, 400, false}));
  EXPECT_FALSE(fs::exists(file));

  // The close request stores the window's place.
  window.size = Size{1920, 1200};
  window.maximized = true;
  event(Kind::CloseRequested);
  EXPECT_EQ(windows::read_places(read_file(file)), (PlaceMap{{"alpha", {50, 60, 960, 600, true}}}));

  // Focus gained reaches the hub once; lost, scale and others nothing.
  event(Kind::Focused, true);
  event(Kind::Focused, false);
  event(Kind::ScaleChanged);
  EXPECT_EQ(hub->scripts, std::vector<std::string>{script("focus")});

  // Destroyed: the application's place is stored again (here one that another
  // window of it left in memory), the unclaimed paths go, the hub hears it.
  suite.set_window_paths("app-alpha-3", {"/a.txt"});
  suite.set_window_paths("app-alpha-4", {"/b.txt"});
  suite.remember_place("alpha", {1, 2, 960, 600, false});
  fs::remove(file);
  event(Kind::Destroyed);
  EXPECT_EQ(windows::read_places(read_file(file)), (PlaceMap{{"alpha", {1, 2, 960, 600, false}}}));
  EXPECT_FALSE(suite.has_window_paths("app-alpha-3"));
  EXPECT_TRUE(suite.has_window_paths("app-alpha-4"));
  EXPECT_EQ(hub->scripts.back(), script("closed"));

  // Without a hub, events reach no page; without a place nothing is written.
  testing_support::FakeApp no_hub;
  windows::Suite fresh("/app", dir.path / "fresh.json", {}, true);
  platform::WindowEvent destroyed{};
  destroyed.kind = Kind::Destroyed;
  windows::handle_app_window_event(no_hub, fresh, "beta", "app-beta-9", window, destroyed);
  EXPECT_FALSE(fs::exists(dir.path / "fresh.json"));
}

}  // namespace
