/*
 * Tests window bookkeeping: app_of_label reads an application name from a window label,
 * sort_window_entries orders the window list, read_open_args reads open requests given as an
 * object or an array, and pn_windows_open builds a window from a remembered place. BuildingApp
 * stands in for the platform, recording each window description and failing builds on demand.
 */
#include "windows/suite.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "fake_app.hpp"
#include "files/grants.hpp"
#include "pages/flags.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using windows::OpenArgs;
using windows::Place;

TEST(AppOfLabel, NamesOfLabels) {
  // Only the exact label "main" and labels of the form "app-{name}-{number}" name an application.
  // The name is everything between "app-" and the last hyphen, so it may hold hyphens or be empty.
  // The number is decimal digits, with at most one leading "+", that fit in 32 bits.
  const struct {
    const char* label;
    std::optional<std::string> app;
  } cases[] = {
      {"main", "quorle"},
      {"main ", std::nullopt},
      {"Main", std::nullopt},
      {"account", std::nullopt},
      {"popup-0", std::nullopt},
      {"app-", std::nullopt},
      {"app-alpha", std::nullopt},  // no hyphen after the name
      {"app-alpha-1", "alpha"},
      {"app-alpha-+7", "alpha"},
      {"app-alpha-007", "alpha"},
      {"app-alpha-+", std::nullopt},
      {"app-alpha-", std::nullopt},  // an empty number
      {"app-alpha-1a", std::nullopt},
      {"app-alpha- 1", std::nullopt},
      {"app-alpha-++1", std::nullopt},
      {"app-alpha-4294967295", "alpha"},
      {"app-alpha-4294967296", std::nullopt},  // 2^32
      {"app-alpha-99999999999999999999999", std::nullopt},
      {"app-my-app-3", "my-app"},  // a name holding "-"
      {"app-alpha--1", "alpha-"},
      {"app--1", ""},  // an empty name
      {"app-x", std::nullopt},
      {"apps-x-1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(windows::app_of_label(c.label), c.app) << c.label;
}

TEST(WindowList, MainFirstThenLabelsByteByByte) {
  std::vector<nlohmann::ordered_json> entries;
  for (const char* id : {"app-x-2", "app-x-10", "main", "app-b-1", "app-x-1", "app-x-1"})
    entries.push_back({{"id", id}, {"app", "?"}});
  // Two entries share "app-x-1"; marking the later one shows that the sort is stable.
  entries.back()["app"] = "second";  // equal labels keep their order
  windows::sort_window_entries(entries);
  std::vector<std::string> ids;
  for (const auto& e : entries) ids.push_back(e["id"]);
  // Byte order puts "app-x-10" before "app-x-2" because "1" sorts before "2"; only "main" is
  // lifted to the front.
  EXPECT_EQ(ids, (std::vector<std::string>{"main", "app-b-1", "app-x-1", "app-x-1", "app-x-10", "app-x-2"}));
  EXPECT_EQ(entries[3]["app"], "second");
}

TEST(OpenArgsReader, FormsAndRefusals) {
  // duplicates lists pointers to keys the text held more than once, since json::parse keeps only
  // one. A repeated known field is an error, a repeated unknown one is ignored. The array form
  // takes app, paths and search by position, with one to three elements.
  const struct {
    const char* text;
    std::vector<std::string> duplicates;
    std::optional<OpenArgs> args;
    const char* error;
  } cases[] = {
      {R"({"app":"alpha","paths":["/a","/b"],"search":"?x","other":1})",
       {},
       OpenArgs{"alpha", {"/a", "/b"}, "?x"},
       ""},
      {R"({"app":"alpha"})", {}, OpenArgs{"alpha", {}, ""}, ""},
      {R"(["alpha"])", {}, OpenArgs{"alpha", {}, ""}, ""},
      {R"(["alpha",["/a"]])", {}, OpenArgs{"alpha", {"/a"}, ""}, ""},
      {R"(["alpha",[],"?q"])", {}, OpenArgs{"alpha", {}, "?q"}, ""},
      {R"({"app":"alpha","other":1,"other":2})", {"/other"}, OpenArgs{"alpha", {}, ""}, ""},
      {R"({"app":"a","app":"b"})", {"/app"}, std::nullopt, "duplicate field `app`"},
      {R"({"app":"a","paths":[],"paths":[]})", {"/paths"}, std::nullopt, "duplicate field `paths`"},
      {R"({"paths":[]})", {}, std::nullopt, "missing field `app`"},
      {R"([])", {}, std::nullopt, "invalid length 0, expected struct OpenArgs with 3 elements"},
      {R"(["a",[],"",1])", {}, std::nullopt, "invalid length 4, expected struct OpenArgs with 3 elements"},
      {R"("alpha")", {}, std::nullopt, "invalid type: string \"alpha\", expected struct OpenArgs"},
      {R"(null)", {}, std::nullopt, "invalid type: null, expected struct OpenArgs"},
      {R"({"app":7})", {}, std::nullopt, "invalid type: integer `7`, expected a string"},
      {R"({"app":"a","paths":"/a"})", {}, std::nullopt, "invalid type: string \"/a\", expected a sequence"},
      {R"({"app":"a","paths":["/a",1]})", {}, std::nullopt, "invalid type: integer `1`, expected a string"},
      {R"({"app":"a","search":null})", {}, std::nullopt, "invalid type: null, expected a string"},
  };
  for (const auto& c : cases) {
    auto read = windows::read_open_args(json::parse(c.text), c.duplicates);
    ASSERT_EQ(read.ok(), c.args.has_value()) << c.text;
    if (!read) {
      // The exact error text is compared, so its wording is part of what callers see.
      EXPECT_EQ(read.error(), c.error) << c.text;
      continue;
    }
    EXPECT_EQ(read->app, c.args->app) << c.text;
    EXPECT_EQ(read->paths, c.args->paths) << c.text;
    EXPECT_EQ(read->search, c.args->search) << c.text;
  }
}

// Builds stub windows and keeps the description each was built from.
class BuildingApp : public testing_support::FakeApp {
 public:
  platform::Result<std::shared_ptr<platform::Window>> build_window(platform::WindowDesc desc) override {
    // With fail_builds set, every build fails before anything is recorded or added.
    if (fail_builds) return platform::fail("the display is gone");
    built.push_back(desc);
    auto w = std::make_shared<testing_support::StubWindow>(desc.label);
    add_window(w);
    return std::shared_ptr<platform::Window>(w);
  }
  // A single 1920 by 1080 monitor at the origin, against which a remembered place is checked.
  std::vector<platform::Monitor> monitors() override { return {{"m", {0, 0}, {1920, 1080}, 1.0}}; }
  std::vector<platform::WindowDesc> built;
  bool fail_builds = false;
};

TEST(WindowsOpen, TheWindowOpensWhereItsApplicationLastWas) {
  testing_support::TempDir root("pn-suite");
  fs::create_directories(root.path / "apps" / "alpha");
  std::ofstream(root.path / "apps" / "alpha" / "index.html") << "<p>alpha";
  BuildingApp app;
  app.manage(std::make_shared<pages::ShellFlags>(pages::ShellFlags{"flags"}));
  auto hub = std::make_shared<testing_support::StubWindow>("main");
  app.add_window(hub);
  files::Grants grants(std::nullopt, {});
  windows::Suite suite(root.path, std::nullopt, {}, true);

  // With no place, the window gets 1440 by 900 and opens maximized. A place well on screen is used
  // as it is, and one below the smallest size keeps its position and maximized flag but grows to
  // 960 by 600. A place with only 63 pixels on the monitor is dropped for the default.
  const struct {
    std::optional<Place> place;
    double width, height;
    std::optional<platform::Position> at;
    bool maximized;
  } cases[] = {
      {std::nullopt, 1440, 900, std::nullopt, true},
      {Place{100, -20, 1000, 700, false}, 1000, 700, platform::Position{100, -20}, false},
      {Place{100, 200, 500, 400, true}, 960, 600, platform::Position{100, 200},
       true},                                                                 // below the smallest size
      {Place{1920 - 63, 0, 500, 400, false}, 1440, 900, std::nullopt, true},  // 63 pixels show
  };
  // n follows the label numbers the suite hands out for "alpha", starting at 1.
  std::uint32_t n = 1;
  for (const auto& c : cases) {
    if (c.place) suite.remember_place("alpha", *c.place);
    auto opened = windows::pn_windows_open(app, hub, suite, grants, {"alpha", {}, "?q=1"});
    ASSERT_TRUE(opened.ok()) << opened.error();
    const std::string label = "app-alpha-" + std::to_string(n++);
    EXPECT_EQ(opened.value(), (json{{"id", label}}));
    const auto& desc = app.built.back();
    EXPECT_EQ(desc.label, label);
    EXPECT_EQ(desc.url, "plenwick://localhost/apps/alpha/index.html?q=1");
    EXPECT_EQ(desc.title, "alpha");
    ASSERT_TRUE(desc.inner_size);
    EXPECT_EQ(desc.inner_size->width, c.width) << label;
    EXPECT_EQ(desc.inner_size->height, c.height) << label;
    EXPECT_EQ(desc.outer_position, c.at) << label;
    EXPECT_EQ(desc.maximized, c.maximized) << label;
  }
  // The stored place itself is not changed by opening.
  EXPECT_EQ(suite.place("alpha"), (Place{1920 - 63, 0, 500, 400, false}));

  // A window that cannot be built keeps its number used.
  app.fail_builds = true;
  // The four opens above used numbers 1 to 4, and this failed build takes 5, so the next success
  // gets 6.
  auto failed = windows::pn_windows_open(app, hub, suite, grants, {"alpha", {}, ""});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "the display is gone");
  app.fail_builds = false;
  EXPECT_EQ(windows::pn_windows_open(app, hub, suite, grants, {"alpha", {}, ""}).value(),
            (json{{"id", "app-alpha-6"}}));
}

}  // namespace
