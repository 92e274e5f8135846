// The update check's outcomes, its dialogs and its busy flag, with the real
// updater plugin and scripted answers of the feed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "update_fixtures.hpp"
#include "updates/check.hpp"
#include "updates/updates.hpp"

namespace {

using namespace testing_support;
using updates::UpdateConfig;
using updates::Updates;

// The feed template with placeholders. kFilled is what the updater makes of it for this test
// system and current version 0.4.0, and the scripted answers are keyed by that filled address.
constexpr const char* kFeed = "https://feed.test/{{target}}/{{arch}}/{{bundle_type}}?v={{current_version}}";
constexpr const char* kFilled = "https://feed.test/linux/x86_64/tar?v=0.4.0";
// The package address named in every release. Every test answers it 404, so accepting an update
// ends in an install error rather than an install.
constexpr const char* kPackage = "https://feed.test/pkg.tar.gz";

// Builds a release with one "linux-x86_64" platform entry pointing at kPackage. The version is
// inserted as given, so a leading "v" reaches the version comparison.
std::string release(const char* version) {
  return std::string(R"({"version":")") + version + R"(","platforms":{"linux-x86_64":{"url":")" + kPackage +
         R"(","signature":"c2ln"}}})";
}

struct Fixture {
  // Creates an installed program file holding "old", then registers an Updates record with the
  // feed, a key and auto on, but with no prefs path and no stored choice.
  explicit Fixture(std::string feed = kFeed) {
    std::filesystem::create_directories(install.path / "app");
    std::ofstream(install.path / "app" / "brindlemoss") << "old";
    app.manage(
        std::make_shared<Updates>(UpdateConfig{std::move(feed), "key", true}, std::nullopt, std::nullopt));
  }
  // interactive is true when a person asked for the check; false is the startup check, which shows
  // no "No update" dialog.
  platform::Result<std::string> check(bool interactive) {
    return updates::run_update_check(app, interactive);
  }
  // The record the check runs against; checking() is its busy flag.
  Updates& record() { return app.state<Updates>(); }

  // install, feed and dialogs are declared before app because app's initializer reads all three;
  // moving them below it would use them before they are built.
  TempDir install{"pn-check"};
  ScriptedFetch feed;
  std::shared_ptr<ScriptedDialogs> dialogs = std::make_shared<ScriptedDialogs>();
  UpdaterApp app{dialogs,
                 platform::UpdaterSettings{"tar", feed.fetcher(), install.path / "app" / "brindlemoss", {}}};
};

TEST(UpdateCheck, Outcomes) {
  struct Case {
    const char* what;
    long status;  // of the feed; 0: no answer at all
    std::string body;
    bool accept;         // the answer to "Update available"
    const char* result;  // the result text, or
    const char* error;   // the error text's beginning
    bool asked;          // "Update available" was shown
  } cases[] = {
      {"204", 204, "", false, "current", nullptr, false},
      {"the same version", 200, release("0.4.0"), false, "current", nullptr, false},
      {"an older version", 200, release("v0.3.9"), false, "current", nullptr, false},
      {"an equal version without a package", 200, R"({"version":"0.4.0"})", false, "current", nullptr, false},
      {"a newer one, not now", 200, release("v0.5.0"), false, "declined", nullptr, true},
      {"a newer one, install now", 200, release("0.5.0"), true, nullptr,
       "install: Download request failed with status: 404", true},
      {"404", 404, "", false, nullptr, "network: Could not fetch a valid release JSON from the remote",
       false},
      {"301 unfollowed", 301, "", false, nullptr,
       "network: Could not fetch a valid release JSON from the remote", false},
      {"no connection", 0, "", false, nullptr, "network: Couldn't connect to server", false},
      {"not a description", 200, "<html></html>", false, nullptr,
       "network: the release description is not valid", false},
      {"only another system's keys", 200,
       R"({"version":"0.5.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})", false, nullptr,
       "network: the release offers none of the platforms `linux-x86_64-tar`, `linux-x86_64`", false},
  };
  // Each case gets a fresh fixture so requests, dialogs and the busy flag start empty.
  for (const auto& c : cases) {
    Fixture f;
    // With status 0 the feed address gets no answer, which the check reports as "Couldn't connect
    // to server".
    if (c.status) f.feed.answer(kFilled, c.status, c.body);
    f.feed.answer(kPackage, 404);
    // The only scripted answer to a message dialog; it is consumed only when "Update available" is
    // shown.
    f.dialogs->message_answers = {c.accept};
    auto result = f.check(true);
    if (c.result) {
      ASSERT_TRUE(result) << c.what << ": " << result.error();
      EXPECT_EQ(result.value(), c.result) << c.what;
    } else {
      ASSERT_FALSE(result) << c.what << ": " << result.value();
      // rfind with position 0 only matches at the start, so this checks that the error begins with
      // c.error.
      EXPECT_EQ(result.error().rfind(c.error, 0), 0u) << c.what << ": " << result.error();
    }
    // Every outcome, success or error, must clear the busy flag.
    EXPECT_FALSE(f.record().checking()) << c.what;
    const auto requests = f.feed.requests();
    ASSERT_FALSE(requests.empty()) << c.what;
    EXPECT_EQ(requests[0].url, kFilled);
    EXPECT_EQ(requests[0].accept, "application/json");
    // The user agent carries the current version, 0.4.0.
    EXPECT_EQ(requests[0].user_agent, "plenwick-updater/0.4.0");
    // The package is asked for only once the person has accepted.
    EXPECT_EQ(requests.size(), c.accept ? 2u : 1u) << c.what;
    if (c.accept) {
      // The package is asked for as raw bytes, unlike the JSON feed request.
      EXPECT_EQ(requests[1].accept, "application/octet-stream");
    }
    // "No update" after "current"; "Update available" for a newer release.
    const auto& shown = f.dialogs->messages;
    if (c.asked) {
      ASSERT_EQ(shown.size(), 1u) << c.what;
      EXPECT_EQ(shown[0].title, "Update available");
      EXPECT_EQ(
          shown[0].text,
          "Brindlemoss 0.5.0 is available (you have 0.4.0).\n\nInstall it now? Brindlemoss closes and opens "
          "again; save your work first.");
      EXPECT_EQ(shown[0].accept_label, "Install now");
      EXPECT_EQ(shown[0].decline_label, "Not now");
    } else if (c.result && std::string(c.result) == "current") {
      ASSERT_EQ(shown.size(), 1u) << c.what;
      EXPECT_EQ(shown[0].title, "No update");
      EXPECT_EQ(shown[0].text, "Brindlemoss 0.4.0 is the newest version.");
      // The "No update" dialog has no decline button, only one to close it.
      EXPECT_FALSE(shown[0].decline_label.has_value());
    } else {
      EXPECT_TRUE(shown.empty()) << c.what;
    }
  }
}

// At startup a current release is reported silently, but a newer one is still offered.
TEST(UpdateCheck, StartupCheckShowsNoUpdateDialog) {
  Fixture f;
  f.feed.answer(kFilled, 200, release("0.4.0"));
  EXPECT_EQ(f.check(false).value(), "current");
  EXPECT_TRUE(f.dialogs->messages.empty());
  // A newer release is offered also at start.
  f.feed.answer(kFilled, 200, release("0.5.0"));
  // No answer was scripted for the dialog, and the check reports "declined".
  EXPECT_EQ(f.check(false).value(), "declined");
  EXPECT_EQ(f.dialogs->messages.size(), 1u);
}

TEST(UpdateCheck, OffBusyAndBadAddresses) {
  {
    TempDir dir;
    ScriptedFetch feed;
    UpdaterApp app(std::make_shared<ScriptedDialogs>(),
                   platform::UpdaterSettings{"tar", feed.fetcher(), {}, {}});
    // The feed is plain http, which usable_feed refuses, so the check reports "off" and sends no
    // request.
    app.manage(std::make_shared<Updates>(UpdateConfig{"http://feed.test/", "key", true}, std::nullopt,
                                         std::nullopt));
    EXPECT_EQ(updates::run_update_check(app, true).value(), "off");
    EXPECT_TRUE(feed.requests().empty());
  }
  {
    Fixture f;
    // begin_check sets the busy flag the way a running check would, so the next check returns
    // "busy" at once.
    ASSERT_TRUE(f.record().begin_check());
    EXPECT_EQ(f.check(true).value(), "busy");
    EXPECT_TRUE(f.record().checking());  // the running check's flag is left alone
    EXPECT_TRUE(f.feed.requests().empty());
  }
  // Each address either fails to parse or names an unknown placeholder; the check refuses it
  // before any request and still clears the busy flag.
  for (const char* feed : {"https://", "https://[::1/x", "https://{{nothing}}.feed.test/"}) {
    Fixture f(feed);
    auto result = f.check(true);
    ASSERT_FALSE(result) << feed;
    EXPECT_EQ(result.error(), "bad feed address");
    EXPECT_FALSE(f.record().checking());
    EXPECT_TRUE(f.feed.requests().empty());
  }
  // Placeholders in the host are no bad address: the plugin fills them in.
  {
    // The percent-encoded braces in the path are filled in too: the one request goes to
    // ".../x86_64".
    Fixture f("https://{{target}}.feed.test/%7B%7Barch%7D%7D");
    f.feed.answer("https://linux.feed.test/x86_64", 204);
    auto result = f.check(false);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result.value(), "current");
    EXPECT_EQ(f.feed.requests().size(), 1u);
  }
}

TEST(UpdatesPrefs, SetAutoWritesTheChoiceAtomically) {
  TempDir dir;
  // The folders above the file do not exist yet; set_auto creates them, since the file is read
  // back below.
  const auto path = dir.path / "config" / "app.id" / "updates.json";
  Updates record(UpdateConfig{"https://feed.test/", "key", false}, path, std::nullopt);
  auto status = updates::set_auto(record, true);
  // The returned status gives whether a usable feed exists ("available") and the effective auto
  // value.
  EXPECT_EQ(status.dump(), R"({"available":true,"auto":true})");
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()),
            R"({"auto":true})");
  // The write went through a temporary file beside it, which is gone.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()), {}), 1);
  // prefs_text and read_update_prefs round-trip a false choice.
  EXPECT_EQ(updates::read_update_prefs(updates::prefs_text(false)), false);

  // Without a feed the choice is still stored, and `auto` stays false.
  Updates no_feed(UpdateConfig{"HTTPS://feed.test/", "key", true}, path, std::nullopt);
  EXPECT_EQ(updates::set_auto(no_feed, true).dump(), R"({"available":false,"auto":false})");
  // The stored choice is true even though the reported auto is false.
  EXPECT_EQ(no_feed.prefs(), true);

  // A file that cannot be written leaves the choice in memory.
  std::ofstream(dir.path / "file") << "x";
  Updates blocked(UpdateConfig{"https://feed.test/", "key", true}, dir.path / "file" / "updates.json",
                  std::nullopt);
  EXPECT_EQ(updates::set_auto(blocked, false).dump(), R"({"available":true,"auto":false})");
  // With no prefs path nothing is written, and the status still reports the choice.
  Updates nowhere(UpdateConfig{"https://feed.test/", "key", true}, std::nullopt, std::nullopt);
  EXPECT_EQ(updates::set_auto(nowhere, false).dump(), R"({"available":true,"auto":false})");
}

}  // namespace
