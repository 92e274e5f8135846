/*
 * Tests three things: the window-state file format, the rule that places a saved rectangle only if
 * one of its corners lies on a monitor, and the plugin that restores the main window at startup
 * and follows its moves and resizes. FakeWindow records each setter call as text in calls and can
 * fail a named query or setter, so tests can assert the exact restore sequence; MonitoredApp
 * supplies the monitor list. Each plugin test works on a file in its own temporary config folder.
 * It calls init and then on_window_ready through start(), then checks calls, the plugin's
 * in-memory snapshot, or the file written by a save.
 */
#include "platform/window_state.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "fake_app.hpp"
#include "main/main_window.hpp"

namespace {

using platform::Monitor;
using platform::SavedWindowState;
using platform::WindowEvent;
using platform::WindowStateMap;
using platform::WindowStatePlugin;

// Builds a monitor covering the given position and size.
Monitor monitor(int x, int y, unsigned w, unsigned h) {
  Monitor m;
  m.position = {x, y};
  m.size = {w, h};
  return m;
}

// A zero-initialized event; callers fill in only what the kind needs.
WindowEvent event_of(WindowEvent::Kind kind) {
  WindowEvent e{};
  e.kind = kind;
  return e;
}

// Arguments run width, height, x, y, then the former place and the maximized flag; the other
// fields keep SavedWindowState's defaults.
SavedWindowState record(std::uint32_t w, std::uint32_t h, std::int32_t x, std::int32_t y, std::int32_t px = 0,
                        std::int32_t py = 0, bool maximized = false) {
  SavedWindowState s;
  s.width = w;
  s.height = h;
  s.x = x;
  s.y = y;
  s.prev_x = px;
  s.prev_y = py;
  s.maximized = maximized;
  return s;
}

// ---- The file format -----------------------------------------------------------

TEST(WindowStateFormat, WritesTheTenKeysInOrderPrettyPrintedWithoutFinalNewline) {
  // The negative x shows signed values written as plain numbers. Keys come in a fixed order with
  // two-space indents and no newline at the end.
  SavedWindowState s = record(1000, 700, -8, 25, 3, 4, true);
  s.visible = true;
  s.decorated = false;
  s.fullscreen = false;
  const std::string expected =
      "{\n"
      "  \"main\": {\n"
      "    \"width\": 1000,\n"
      "    \"height\": 700,\n"
      "    \"x\": -8,\n"
      "    \"y\": 25,\n"
      "    \"prev_x\": 3,\n"
      "    \"prev_y\": 4,\n"
      "    \"maximized\": true,\n"
      "    \"visible\": true,\n"
      "    \"decorated\": false,\n"
      "    \"fullscreen\": false\n"
      "  }\n"
      "}";
  EXPECT_EQ(platform::format_window_state({{"main", s}}), expected);
  // An empty map is written as "{}" on one line.
  EXPECT_EQ(platform::format_window_state({}), "{}");
}

TEST(WindowStateFormat, ReadsWhatItWrites) {
  // Uses each type's extremes. The smallest int32 is written as -2147483647 - 1 because the
  // literal 2147483648 does not fit in int, so negating it would not give an int.
  const WindowStateMap map = {{"main", record(4294967295u, 1, -2147483647 - 1, 2147483647, -1, -2, true)},
                              {"other", SavedWindowState{}}};
  EXPECT_EQ(platform::parse_window_state(platform::format_window_state(map)), map);
}

TEST(WindowStateFormat, ReadingAcceptsOnlyCompleteRecordsInRange) {
  const std::string keys_but_width =
      R"("height":700,"x":1,"y":2,"prev_x":3,"prev_y":4,"maximized":false,"visible":true,"decorated":true,"fullscreen":false)";
  // Builds an otherwise valid record in which only the width text varies, so each width case tests
  // just the range and type of one number.
  auto with_width = [&](const std::string& width) { return R"({"main":{"width":)" + width + "," + keys_but_width + "}}"; };
  struct Case {
    const char* what;
    std::string text;
    bool valid;
  } cases[] = {
      {"object form", with_width("1000"), true},
      {"array form", R"({"main":[1000,700,1,2,3,4,false,true,true,false]})", true},
      {"keys in another order, an unknown key skipped",
       R"({"main":{"fullscreen":false,"extra":[1,{"a":1,"a":2}],"decorated":true,"visible":true,"maximized":false,"prev_y":4,"prev_x":3,"y":2,"x":1,"height":700,"width":1000}})",
       true},
      {"an empty file object", "{}", true},
      {"width at the top of its range", with_width("4294967295"), true},
      {"width one past it", with_width("4294967296"), false},
      {"negative width", with_width("-1"), false},
      {"width as a fraction", with_width("1000.0"), false},
      {"width as text", with_width("\"1000\""), false},
      {"x at the bottom of its range", R"({"main":[1,1,-2147483648,0,0,0,false,true,true,false]})", true},
      {"x one below it", R"({"main":[1,1,-2147483649,0,0,0,false,true,true,false]})", false},
      {"prev_y one past the top", R"({"main":[1,1,0,0,0,2147483648,false,true,true,false]})", false},
      {"a flag as a number", R"({"main":[1,1,0,0,0,0,1,true,true,false]})", false},
      {"array of nine", R"({"main":[1,1,0,0,0,0,false,true,true]})", false},
      {"array of eleven", R"({"main":[1,1,0,0,0,0,false,true,true,false,false]})", false},
      {"prev_y missing", R"({"main":{"width":1,"height":1,"x":0,"y":0,"prev_x":0,"maximized":false,"visible":true,"decorated":true,"fullscreen":false}})", false},
      {"a key given twice", R"({"main":{"width":1,"width":2,"height":1,"x":0,"y":0,"prev_x":0,"prev_y":0,"maximized":false,"visible":true,"decorated":true,"fullscreen":false}})", false},
      {"a member that is null", R"({"main":null})", false},
      {"one bad member spoils the file", R"({"main":[1,1,0,0,0,0,false,true,true,false],"x":{}})", false},
      {"not an object", "[]", false},
      {"not JSON", "{\"main\":", false},
      {"text after the value", "{} x", false},
  };
  // A complete record needs all ten keys once each, or an array of exactly ten in key order.
  // Unknown keys are skipped whatever they hold, and one bad member makes the whole file
  // unreadable instead of just dropping that member.
  for (const auto& c : cases) EXPECT_EQ(platform::parse_window_state(c.text).has_value(), c.valid) << c.what;
}

// A repeated label keeps the later record, whereas a repeated key inside one record makes the file
// unreadable.
TEST(WindowStateFormat, ALabelGivenTwiceKeepsTheLast) {
  auto map = platform::parse_window_state(
      R"({"main":[1,1,0,0,0,0,false,true,true,false],"main":[2,2,0,0,0,0,false,true,true,false]})");
  ASSERT_TRUE(map);
  EXPECT_EQ(map->at("main").width, 2u);
}

// ---- The corner rule -------------------------------------------------------------

// Many labels: the file reads and writes in time in proportion to its size
// (the ordinary time limit of the test is the check).
TEST(WindowStateFormat, AHundredThousandLabelsReadAndWriteBack) {
  // Each record differs: widths count up from 800 and maximized alternates, so a read that mixes
  // up labels cannot pass the equality check.
  WindowStateMap map;
  for (std::int32_t i = 0; i < 100000; ++i)
    map["popup-" + std::to_string(i)] = {static_cast<std::uint32_t>(800 + i), 600, i, -i, 0, 0, i % 2 == 0,
                                         true, true, false};
  const std::string text = platform::format_window_state(map);
  EXPECT_EQ(platform::parse_window_state(text), map);
}

// A corner counts only inside a monitor's half-open rectangle: x = 1920 on a 1920-wide monitor at
// 0 is off it. A rectangle covering a monitor with all four corners outside is not placed.
TEST(WindowStateCorners, ARectangleCountsWhenOneCornerLiesOnAMonitor) {
  const std::vector<Monitor> two = {monitor(0, 0, 1920, 1080), monitor(1920, 0, 1280, 1024)};
  const std::vector<Monitor> one = {two[0]};
  struct Case {
    const char* what;
    SavedWindowState s;
    const std::vector<Monitor>& monitors;
    bool on;
  } cases[] = {
      {"inside", record(800, 600, 100, 100), one, true},
      {"only the bottom-right corner on", record(200, 200, -100, -100), one, true},
      {"top-left at the last pixel", record(10, 10, 1919, 1079), one, true},
      {"left edge is inside, right edge is not", record(100, 100, 1920, 0), one, false},
      {"the same place with the second monitor", record(100, 100, 1920, 0), two, true},
      {"bottom edge is not inside", record(100, 100, 0, 1080), one, false},
      {"covering the monitor with every corner off it", record(2000, 1100, -10, -10), one, false},
      {"a removed monitor's place", record(800, 600, 2000, 100), one, false},
      {"corners far out do not overflow", record(4294967295u, 4294967295u, 2147483647, 2147483647), two, false},
      {"no monitors", record(800, 600, 100, 100), {}, false},
  };
  // The far-out case needs corner sums that do not wrap around onto a monitor when x + width goes
  // past the int32 range.
  for (const auto& c : cases) EXPECT_EQ(platform::saved_corner_on_monitor(c.s, c.monitors), c.on) << c.what;
}

// ---- The plugin with a scripted window ------------------------------------------

class FakeWindow : public platform::Window {
 public:
  // Each setter call is logged as text, such as "set_outer_position 120,80"; bools go through
  // to_string, so they show as 1 or 0.
  explicit FakeWindow(std::string label) : label_(std::move(label)) {}

  std::vector<std::string> calls;
  // Queries fail only on an exact name match, but setters fail on a prefix match, so
  // "set_inner_size" fails the call whatever size it is given.
  std::string fail_on;  // the name of a call that fails
  platform::Size size{1440, 900};
  platform::Position position{0, 0};
  bool maximized = false, minimized = false, visible = false, decorated = true, fullscreen = false;
  bool open = true;
  // Reports a move from inside set_outer_position, as some window systems do.
  bool report_moves_at_once = false;

  // Handlers run at once, in the order they were added, inside the caller's call.
  void emit(const WindowEvent& e) {
    for (auto& h : handlers_) h(*this, e);
  }
  // Changes the position, then reports it the way the window system would.
  void move_to(int x, int y) {
    position = {x, y};
    WindowEvent e = event_of(WindowEvent::Kind::Moved);
    e.position = position;
    emit(e);
  }
  void resize_to(unsigned w, unsigned h) {
    size = {w, h};
    WindowEvent e = event_of(WindowEvent::Kind::Resized);
    e.size = size;
    emit(e);
  }

  const std::string& label() const override { return label_; }
  bool is_open() const override { return open; }
  void eval(std::string) override {}
  void add_event_handler(platform::WindowEventHandler h) override { handlers_.push_back(std::move(h)); }
  platform::Result<std::string> title() const override { return std::string(); }
  platform::Status set_title(const std::string&) override { return platform::ok(); }
  platform::Result<bool> is_fullscreen() const override { return query("is_fullscreen", fullscreen); }
  platform::Status set_fullscreen(bool on) override { return act("set_fullscreen " + std::to_string(on), [&] { fullscreen = on; }); }
  platform::Result<bool> is_maximized() const override { return query("is_maximized", maximized); }
  platform::Status maximize() override { return act("maximize", [&] { maximized = true; }); }
  platform::Status unmaximize() override { return act("unmaximize", [&] { maximized = false; }); }
  platform::Result<bool> is_minimized() const override { return query("is_minimized", minimized); }
  platform::Status unminimize() override { return act("unminimize", [&] { minimized = false; }); }
  platform::Result<bool> is_visible() const override { return query("is_visible", visible); }
  platform::Status show() override { return act("show", [&] { visible = true; }); }
  platform::Result<bool> is_decorated() const override { return query("is_decorated", decorated); }
  platform::Status set_decorated(bool on) override { return act("set_decorated " + std::to_string(on), [&] { decorated = on; }); }
  platform::Result<bool> is_focused() const override { return true; }
  platform::Status focus() override { return act("focus", [] {}); }
  platform::Result<double> scale_factor() const override { return 1.0; }
  platform::Result<platform::Size> inner_size() const override {
    if (fail_on == "inner_size") return platform::fail("gone");
    return size;
  }
  platform::Result<platform::Size> outer_size() const override { return size; }
  platform::Result<platform::Position> outer_position() const override {
    if (fail_on == "outer_position") return platform::fail("gone");
    return position;
  }
  platform::Status set_inner_size(platform::Size s) override {
    return act("set_inner_size " + std::to_string(s.width) + "x" + std::to_string(s.height), [&] { size = s; });
  }
  platform::Status set_outer_size(platform::Size) override { return platform::ok(); }
  // With report_moves_at_once, the Moved event fires inside this call before it returns, which
  // lets tests check that the plugin ignores its own restoring move.
  platform::Status set_outer_position(platform::Position p) override {
    auto r = act("set_outer_position " + std::to_string(p.x) + "," + std::to_string(p.y), [] {});
    if (r && report_moves_at_once) move_to(p.x, p.y);
    position = p;
    return r;
  }
  // Always reports no monitor; the plugin's monitors come from the app.
  platform::Result<std::optional<Monitor>> current_monitor() const override { return std::optional<Monitor>(); }
  void close() override {}
  void* native_handle() const override { return nullptr; }

 private:
  platform::Result<bool> query(const char* name, bool value) const {
    if (fail_on == name) return platform::fail("gone");
    return value;
  }
  template <class F>
  platform::Status act(const std::string& call, F change) {
    calls.push_back(call);
    // The emptiness check is needed because every string starts with the empty string; without it
    // an unset fail_on would fail every call.
    if (call.rfind(fail_on, 0) == 0 && !fail_on.empty()) return platform::fail("refused");
    change();
    return platform::ok();
  }

  std::string label_;
  std::vector<platform::WindowEventHandler> handlers_;
};

class MonitoredApp : public testing_support::FakeApp {
 public:
  // By default a single 1920x1080 monitor at the origin.
  std::vector<Monitor> monitors() override { return screens; }
  std::vector<Monitor> screens = {monitor(0, 0, 1920, 1080)};
};

class WindowStatePluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder is named by process id and test name, so tests and parallel runs never share a
    // file. Removing it first drops anything left by an interrupted run.
    dir = std::filesystem::temp_directory_path() /
          ("window-state-test-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    app.config_dir = dir;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  std::filesystem::path file() const { return dir / ".window-state.json"; }
  void write_file(const std::string& text) { std::ofstream(file(), std::ios::binary) << text; }
  std::string read_file() const {
    std::ifstream in(file(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // A plugin loaded from the file as it stands, with `main` ready.
  std::shared_ptr<WindowStatePlugin> start(FakeWindow& window) {
    // init reads the file from app.config_dir; on_window_ready then restores a window the label
    // test accepts and starts following it.
    auto plugin = std::make_shared<WindowStatePlugin>(".window-state.json", platform::state_flags::all,
                                                      shell::is_main_window_label);
    EXPECT_TRUE(plugin->init(app));
    plugin->on_window_ready(app, window);
    return plugin;
  }

  std::filesystem::path dir;
  MonitoredApp app;
};

// The restore order is decoration, place, size, fullscreen, then show and focus. With maximized
// false, maximize is never called and the former place 5,6 goes unused.
TEST_F(WindowStatePluginTest, RestoresASavedPlaceInOrder) {
  write_file(platform::format_window_state({{"main", record(1000, 700, 120, 80, 5, 6)}}));
  FakeWindow w("main");
  start(w);
  EXPECT_EQ(w.calls, (std::vector<std::string>{"set_decorated 1", "set_outer_position 120,80", "set_inner_size 1000x700",
                                               "set_fullscreen 0", "show", "focus"}));
}

TEST_F(WindowStatePluginTest, AMaximizedStateGoesToItsFormerPlaceThenMaximizes) {
  // The window is moved to the former place 300,200 and sized before maximize, so that
  // unmaximizing returns it there.
  write_file(platform::format_window_state({{"main", record(1000, 700, 0, 0, 300, 200, true)}}));
  FakeWindow w("main");
  w.report_moves_at_once = true;  // the restore's own move must not count
  auto plugin = start(w);
  EXPECT_EQ(w.calls, (std::vector<std::string>{"set_decorated 1", "set_outer_position 300,200", "set_inner_size 1000x700",
                                               "maximize", "set_fullscreen 0", "show", "focus"}));
  // The Moved event fired inside the restore was not recorded: x and y stay 0,0 and the former
  // place stays 300,200.
  EXPECT_EQ(plugin->snapshot().at("main"), record(1000, 700, 0, 0, 300, 200, true));
  // The window system reports the maximized place later: the place already
  // recorded, so the former place survives.
  w.move_to(0, 0);
  EXPECT_EQ(plugin->snapshot().at("main"), record(1000, 700, 0, 0, 300, 200, true));
}

TEST_F(WindowStatePluginTest, APlaceOnNoMonitorKeepsOnlyTheSize) {
  // 2500 lies beyond the 1920-wide monitor, so the position call is skipped while the size is
  // still applied.
  write_file(platform::format_window_state({{"main", record(1000, 700, 2500, 100)}}));
  FakeWindow w("main");
  start(w);
  EXPECT_EQ(w.calls,
            (std::vector<std::string>{"set_decorated 1", "set_inner_size 1000x700", "set_fullscreen 0", "show", "focus"}));
}

TEST_F(WindowStatePluginTest, AFailingStepEndsTheRestore) {
  write_file(platform::format_window_state({{"main", record(1000, 700, 0, 0, 300, 200, true)}}));
  FakeWindow w("main");
  w.fail_on = "set_inner_size";
  auto plugin = start(w);
  // The failed set_inner_size ends the sequence: no maximize, show or focus.
  EXPECT_EQ(w.calls, (std::vector<std::string>{"set_decorated 1", "set_outer_position 300,200", "set_inner_size 1000x700"}));
  // A failed restore leaves the snapshot holding the file's record.
  EXPECT_EQ(plugin->snapshot().at("main"), record(1000, 700, 0, 0, 300, 200, true));
}

// An absent file, an all-default record, an incomplete record or broken JSON each leads to only
// show and focus, with the snapshot taken from the window as it was.
TEST_F(WindowStatePluginTest, WithNothingUsableSavedThePresentStateIsRecorded) {
  struct Case {
    const char* what;
    std::optional<std::string> file;
  } cases[] = {
      {"no file", std::nullopt},
      {"the empty record", platform::format_window_state({{"main", SavedWindowState{}}})},
      {"a record without prev_y",
       R"({"main":{"width":1,"height":1,"x":5,"y":5,"prev_x":0,"maximized":true,"visible":true,"decorated":true,"fullscreen":false}})"},
      {"not JSON", "{"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(file());
    if (c.file) write_file(*c.file);
    FakeWindow w("main");
    w.position = {40, 30};
    auto plugin = start(w);
    EXPECT_EQ(w.calls, (std::vector<std::string>{"show", "focus"})) << c.what;
    SavedWindowState expected = record(1440, 900, 40, 30);
    expected.visible = false;  // as it was before it was shown
    EXPECT_EQ(plugin->snapshot().at("main"), expected) << c.what;
  }
}

TEST_F(WindowStatePluginTest, OtherLabelsAreNeitherRestoredNorFollowed) {
  // "Main" differs from "main" by case, so even a later move leaves no call and no snapshot entry.
  FakeWindow w("Main");
  auto plugin = start(w);
  w.move_to(10, 10);
  EXPECT_TRUE(w.calls.empty());
  EXPECT_TRUE(plugin->snapshot().empty());
}

TEST_F(WindowStatePluginTest, FollowsMovesAndResizesByTheRules) {
  write_file(platform::format_window_state({{"main", record(1000, 700, 100, 100, 7, 7)}}));
  FakeWindow w("main");
  auto plugin = start(w);

  w.move_to(100, 100);  // the window system confirming the restored place: no move
  EXPECT_EQ(plugin->snapshot().at("main"), record(1000, 700, 100, 100, 7, 7));

  // A real move shifts the recorded place 100,100 into the former place, and the resize records
  // its size.
  w.move_to(200, 150);
  w.resize_to(800, 600);
  EXPECT_EQ(plugin->snapshot().at("main"), record(800, 600, 200, 150, 100, 100));

  w.minimized = true;
  // Moves and resizes while minimized are ignored, so the parked position and tiny size are never
  // recorded.
  w.move_to(-32000, -32000);
  w.resize_to(160, 28);
  EXPECT_EQ(plugin->snapshot().at("main"), record(800, 600, 200, 150, 100, 100));

  w.minimized = false;
  w.maximized = true;
  // Maximized, the place 0,0 is taken and 200,150 becomes the former place, but the size stays
  // 800x600 so unmaximizing can restore it.
  w.move_to(0, 0);  // a move while maximized counts; the size does not
  w.resize_to(1920, 1080);
  EXPECT_EQ(plugin->snapshot().at("main"), record(800, 600, 0, 0, 200, 150));
}

TEST_F(WindowStatePluginTest, ASaveWritesEveryLabelAndBringsOpenWindowsUpToDate) {
  const SavedWindowState account = record(500, 400, 9, 9);
  // "account" has no open window; a save must still carry its record through unchanged.
  write_file(platform::format_window_state({{"account", account}, {"main", record(1000, 700, 100, 100)}}));
  auto w = std::make_shared<FakeWindow>("main");
  app.add_window(w);
  auto plugin = start(*w);

  // A maximized window keeps its former size and place in the file.
  w->maximized = true;
  w->size = {1920, 1080};
  w->position = {0, 0};
  ASSERT_TRUE(plugin->save_window_state(app, platform::state_flags::all));
  // Only the maximized flag changes; the size and place stay 1000x700 at 100,100.
  SavedWindowState main = record(1000, 700, 100, 100, 0, 0, true);
  EXPECT_EQ(read_file(), platform::format_window_state({{"account", account}, {"main", main}}));

  // A failing query leaves the file as it was.
  w->maximized = false;
  w->fail_on = "inner_size";
  // The failed inner_size query fails the whole save, and the file is not touched.
  EXPECT_FALSE(plugin->save_window_state(app, platform::state_flags::all));
  EXPECT_EQ(read_file(), platform::format_window_state({{"account", account}, {"main", main}}));

  // At exit the windows are gone: the map is written as it stands.
  w->open = false;
  // Unlike the save above, this write succeeds while fail_on is still set, because the window is
  // now closed.
  plugin->on_exit(app);
  main.maximized = false;  // brought up to date before the failing query
  EXPECT_EQ(read_file(), platform::format_window_state({{"account", account}, {"main", main}}));
  // No temporary file is left beside it.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++entries;
  // Exactly one entry means the temporary file used for the write was renamed or removed.
  EXPECT_EQ(entries, 1);
}

TEST_F(WindowStatePluginTest, ACloseRequestRecordsTheWindowAsItIs) {
  FakeWindow w("main");
  auto plugin = start(w);
  w.visible = true;
  w.size = {1200, 800};
  w.position = {60, 50};
  w.emit(event_of(WindowEvent::Kind::CloseRequested));
  // The handler queries the window when CloseRequested arrives, so the snapshot holds the size and
  // place set just before the event.
  EXPECT_EQ(plugin->snapshot().at("main"), record(1200, 800, 60, 50));
}

TEST_F(WindowStatePluginTest, NoSaveIsPostedOnceTheLoopHasEnded) {
  struct CountingApp : MonitoredApp {
    // Runs each posted job at once, so post_save writes before returning; with no window known,
    // the file is "{}".
    bool post(std::function<void()> fn) override {
      ++posts;
      fn();
      return true;
    }
    int posts = 0;
  } counting;
  counting.config_dir = dir;
  auto plugin = std::make_shared<WindowStatePlugin>(".window-state.json", platform::state_flags::all,
                                                    shell::is_main_window_label);
  ASSERT_TRUE(plugin->init(counting));
  plugin->post_save(platform::state_flags::all);
  EXPECT_EQ(counting.posts, 1);
  EXPECT_EQ(read_file(), "{}");
  plugin->on_exit(counting);
  // Once on_exit has run, post_save posts nothing: the count stays at 1.
  plugin->post_save(platform::state_flags::all);
  EXPECT_EQ(counting.posts, 1);
}

// A move whose delayed save gets no thread (the system refused one) saves
// nothing and leaves the process running; the next move saves as usual.
TEST_F(WindowStatePluginTest, AMoveWhoseSaveGetsNoThreadLeavesTheSaveToTheNextMove) {
  auto w = std::make_shared<FakeWindow>("main");
  w->visible = true;
  app.add_window(w);
  auto plugin = start(*w);
  app.add_plugin(plugin);
  // A thread starter that always fails, handed to the event handler for the delayed save.
  const platform::ThreadStarter refused = [](std::function<void()>) -> platform::Result<std::thread> {
    return platform::fail("Resource temporarily unavailable");
  };

  w->move_to(300, 200);
  shell::handle_main_window_event(app, event_of(WindowEvent::Kind::Moved), refused);
  // Waits long enough for any delayed save to land, then checks that none did.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_FALSE(std::filesystem::exists(file()));

  w->move_to(320, 210);
  shell::handle_main_window_event(app, event_of(WindowEvent::Kind::Moved));
  // Polls for up to 100 × 50 ms for the save made with the default thread starter.
  for (int i = 0; i < 100 && !std::filesystem::exists(file()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const std::string text = read_file();
  // The file is read before on_exit because on_exit writes it too, and stopping here keeps later
  // saves away from the fixture's app.
  plugin->on_exit(app);  // (which writes too) no later save reaches the fixture's application
  auto saved = platform::parse_window_state(text);
  ASSERT_TRUE(saved) << "the second move saved nothing";
  EXPECT_EQ(saved->at("main").x, 320);
  EXPECT_EQ(saved->at("main").y, 210);
}

TEST(MainWindowLabel, OnlyMainByteForByte) {
  for (const char* label : {"", "mai", "Main", "MAIN", "main ", " main", "mainx", "popup-0", "app-x-1"})
    EXPECT_FALSE(shell::is_main_window_label(label)) << '"' << label << '"';
  EXPECT_TRUE(shell::is_main_window_label("main"));
  // A view of length 5 whose last byte is a nul is refused, so the comparison uses the full length
  // rather than stopping at the nul.
  EXPECT_FALSE(shell::is_main_window_label(std::string_view("main\0", 5)));
}

}  // namespace
