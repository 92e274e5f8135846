#include "files/launch.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <latch>
#include <thread>

#include "fake_app.hpp"
#include "windows/suite.hpp"

namespace {

namespace fs = std::filesystem;
using files::GrantList;
using files::Grants;
using files::Launch;
using nlohmann::json;
using testing_support::FakeApp;

struct TempDir : testing_support::TempDir {
  TempDir() : testing_support::TempDir("pn-launch") {}
};

// A window that only records the scripts evaluated in it.
class RecordingWindow : public testing_support::StubWindow {
 public:
  explicit RecordingWindow(std::string label) : StubWindow(std::move(label)) {}

  std::vector<std::string> scripts() const {
    std::lock_guard lock(mutex_);
    return scripts_;
  }

  void eval(std::string script) override {
    std::lock_guard lock(mutex_);
    scripts_.push_back(std::move(script));
  }
  platform::Result<bool> is_focused() const override { return false; }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> scripts_;
};

TEST(LaunchArgs, WhichArgumentsAreLaunchFiles) {
  TempDir dir;
  std::ofstream(dir.path / "drawing.svg") << "x";
  std::ofstream(dir.path / "rel.txt") << "x";
  std::ofstream(dir.path / "-dash.txt") << "x";
  fs::create_directories(dir.path / "sub");
  std::ofstream(dir.path / "sub" / "deep.txt") << "x";
  fs::create_symlink(dir.path / "rel.txt", dir.path / "link.txt");
  fs::create_symlink(dir.path / "sub", dir.path / "link-to-folder");

  const std::vector<std::string> args = {
      dir / "drawing.svg",  // the program's own path: skipped even though it is a file
      "-x",
      "-",
      "--flag=" + (dir / "drawing.svg"),
      "-dash.txt",  // options, even when such a file exists
      dir / "drawing.svg",
      "rel.txt",
      "sub/deep.txt",
      "sub",  // a folder
      "link-to-folder",
      "missing.txt",
      "link.txt",                                         // links are followed
      "../" + dir.path.filename().string() + "/rel.txt",  // exists, but has ".."
      "",
      dir / "drawing.svg",  // not de-duplicated
  };
  const std::vector<std::string> expected = {
      dir / "drawing.svg", dir / "rel.txt", dir / "sub/deep.txt", dir / "link.txt", dir / "drawing.svg",
  };
  EXPECT_EQ(files::collect_launch_files(args, dir.path.string()), expected);

  // The pass as an iterator: none at the end, and none again after it.
  files::LaunchArgs pass({"/program", dir / "rel.txt"}, "/");
  EXPECT_EQ(files::next_launch_file(pass), dir / "rel.txt");
  EXPECT_EQ(files::next_launch_file(pass), std::nullopt);
  EXPECT_EQ(files::next_launch_file(pass), std::nullopt);

  // No working folder: relative arguments have no key and are dropped.
  EXPECT_TRUE(files::collect_launch_files({"/program", "rel.txt"}, "").empty());
  EXPECT_TRUE(files::collect_launch_files({}, dir.path.string()).empty());
}

// A name that is not UTF-8 could reach the page only repaired, as the name
// of another file (here one that exists) or of none: it is passed over, and
// so is a relative name in a folder whose name is not UTF-8.
TEST(LaunchArgs, NamesThatAreNotUtf8ArePassedOver) {
  TempDir dir;
  std::ofstream(dir.path / "caf\xE9.txt") << "x";
  std::ofstream(dir.path / "caf\xEF\xBF\xBD.txt") << "x";  // the repaired name
  std::ofstream(dir.path / "book\xE9.pnsheets") << "x";
  fs::create_directories(dir.path / "d\xE9");
  std::ofstream(dir.path / "d\xE9" / "rel.txt") << "x";
  std::ofstream(dir.path / "plain.txt") << "x";

  EXPECT_EQ(files::collect_launch_files({"/program", dir / "caf\xE9.txt", "caf\xE9.txt",
                                         dir / "book\xE9.pnsheets", "d\xE9/rel.txt", "plain.txt"},
                                        dir.path.string()),
            std::vector<std::string>{dir / "plain.txt"});
  EXPECT_TRUE(files::collect_launch_files({"/program", "rel.txt"}, dir / "d\xE9").empty());
  // The program's own path may be anything: it is only passed over.
  EXPECT_EQ(files::collect_launch_files({"/opt/\xFF/program", dir / "plain.txt"}, "/"),
            std::vector<std::string>{dir / "plain.txt"});
}

TEST(LaunchDelivery, WaitsForThePageThenGoesThroughTheHook) {
  FakeApp app;
  auto main = std::make_shared<RecordingWindow>("main");
  app.add_window(main);
  Grants grants(std::nullopt, GrantList{});
  Launch launch;

  files::deliver_launch_files(app, launch, grants, {"/docs/a.svg", "/sheets/b.pnsheets"});
  files::deliver_launch_files(app, launch, grants, {});
  // A name that is not UTF-8 is neither granted nor handed on.
  files::deliver_launch_files(app, launch, grants, {"/docs/c\\\"d.svg", "/docs/e\xff.svg"});
  EXPECT_TRUE(files::is_granted(grants, "/docs/a.svg"));
  EXPECT_TRUE(files::is_granted(grants, "/sheets/other.txt"));  // the pnsheets file's folder
  EXPECT_FALSE(files::is_granted(grants, "/docs/other.svg"));
  EXPECT_FALSE(files::is_granted(grants, "/docs/e\xEF\xBF\xBD.svg"));
  EXPECT_EQ(grants.snapshot().files.size(), 3u);
  EXPECT_TRUE(main->scripts().empty());

  EXPECT_EQ(files::pn_launch_files(*main, launch, {}),
            json({"/docs/a.svg", "/sheets/b.pnsheets", "/docs/c\\\"d.svg"}));
  EXPECT_EQ(files::pn_launch_files(*main, launch, {}), json::array());

  files::deliver_launch_files(app, launch, grants, {});  // nothing: no hook call
  files::deliver_launch_files(app, launch, grants, {"/later/\xE9.svg"});  // nothing left: no hook call
  files::deliver_launch_files(app, launch, grants, {"/later/x\\y.svg", "/later/z.svg"});
  EXPECT_EQ(main->scripts(),
            std::vector<std::string>{
                R"(window.__pnDesktopOpen&&window.__pnDesktopOpen(["/later/x\\y.svg","/later/z.svg"]))"});
  EXPECT_EQ(files::pn_launch_files(*main, launch, {}), json::array());  // the hook had them
}

TEST(LaunchDelivery, WithoutWindowMainAfterReadyTheGrantStays) {
  FakeApp app;
  RecordingWindow main("main");
  Grants grants(std::nullopt, GrantList{});
  Launch launch;
  EXPECT_EQ(files::pn_launch_files(main, launch, {}), json::array());
  files::deliver_launch_files(app, launch, grants, {"/gone/a.svg"});  // no window `main` in the app
  EXPECT_TRUE(files::is_granted(grants, "/gone/a.svg"));
  EXPECT_TRUE(main.scripts().empty());
  EXPECT_EQ(files::pn_launch_files(main, launch, {}), json::array());
}

TEST(LaunchDelivery, OtherWindowsTakeTheirOwnPathsOnce) {
  FakeApp app;
  Grants grants(std::nullopt, GrantList{});
  Launch launch;
  windows::Suite suite("/app", std::nullopt, {}, false);
  files::deliver_launch_files(app, launch, grants, {"/for/main.svg"});
  suite.set_window_paths("app-paint-1", {"/one.svg", "/two.svg"});

  RecordingWindow app_window("app-paint-1");
  RecordingWindow other("app-paint-2");
  // As the dispatcher calls it: with what the suite handed the window.
  auto launch_files = [&](platform::Window& w) {
    return files::pn_launch_files(w, launch, suite.take_window_paths(w.label()));
  };
  EXPECT_EQ(launch_files(app_window), json({"/one.svg", "/two.svg"}));
  EXPECT_EQ(launch_files(app_window), json::array());
  EXPECT_EQ(launch_files(other), json::array());

  // They do not make `main` ready: its files still wait for it.
  RecordingWindow main("main");
  EXPECT_EQ(files::pn_launch_files(main, launch, {}), json({"/for/main.svg"}));
}

// A delivery racing the page's first call reaches the page exactly once:
// either in the list the call takes or through the hook.
TEST(LaunchDelivery, RaceWithThePagesFirstCallDeliversExactlyOnce) {
  FakeApp app;
  auto main = std::make_shared<RecordingWindow>("main");
  app.add_window(main);
  Grants grants(std::nullopt, GrantList{});

  constexpr int kRounds = 1000;
  int through_list = 0;
  for (int round = 0; round < kRounds; ++round) {
    Launch launch;
    const std::string path = "/race/" + std::to_string(round) + ".svg";
    const auto scripts_before = main->scripts().size();
    json taken;
    std::latch start(2);
    std::thread delivery([&] {
      start.arrive_and_wait();
      files::deliver_launch_files(app, launch, grants, {path});
    });
    std::thread page([&] {
      start.arrive_and_wait();
      taken = files::pn_launch_files(*main, launch, {});
    });
    delivery.join();
    page.join();

    const auto scripts = main->scripts();
    const std::size_t hooked = scripts.size() - scripts_before;
    const json later = files::pn_launch_files(*main, launch, {});
    ASSERT_TRUE(later.empty()) << round;
    if (taken == json({path})) {
      ++through_list;
      ASSERT_EQ(hooked, 0u) << round;
    } else {
      ASSERT_EQ(taken, json::array()) << round;
      ASSERT_EQ(hooked, 1u) << round;
      ASSERT_EQ(scripts.back(), files::open_hook_script({path})) << round;
    }
  }
  // Both outcomes are valid; which one each round takes is up to the scheduler.
  RecordProperty("through_list", through_list);
}

}  // namespace
