// Update packages: what a package must hold, what is refused before anything
// is written, and that a crafted archive never writes outside its folder.
#include "platform/updater_package.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "fake_app.hpp"
#include "update_fixtures.hpp"

namespace {

namespace fs = std::filesystem;
using namespace platform::updater;
using testing_support::ArchiveItem;
using testing_support::make_tar_gz;
using testing_support::snapshot;
using testing_support::TempDir;
using Items = std::vector<ArchiveItem>;

// The rules every unpack in this file is checked against: the first value names the program file
// the package must hold, and the second is the exact content VERSION must have, as the "no program
// file" and "VERSION is not 0.5.0" cases show.
const PackageRules kRules{"brindlemoss", "0.5.0"};

// A package that passes every rule: an executable program file at the top, a folder with a page, a
// JSON file, and VERSION equal to the rules' version. Each refusal case starts from this and
// changes one thing.
Items good_package() {
  return {
      {"brindlemoss", ArchiveItem::File, "#!/bin/sh\n", 0755},
      {"app", ArchiveItem::Dir, "", 0755},
      {"app/index.html", ArchiveItem::File, "<p>new</p>", 0644},
      {"shell.json", ArchiveItem::File, "{}", 0644},
      {"VERSION", ArchiveItem::File, "0.5.0", 0644},
  };
}

// Views the string's bytes without copying, so the span is valid only while s lives; the archive
// string must outlive the unpack call.
std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A folder to unpack into, inside a parent that holds nothing else, so
// anything written outside it shows.
struct Target {
  TempDir parent{"pn-package"};
  fs::path into = parent.path / "new";
  // The target folder must exist before unpacking; its parent then holds only "new", which
  // beside() checks.
  Target() { fs::create_directory(into); }
  platform::Status unpack(const std::string& archive) { return unpack_package(bytes(archive), into, kRules); }
  // Lists the parent's entry names; any name other than "new" means something was written outside
  // the target.
  std::vector<std::string> beside() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(parent.path)) names.push_back(e.path().filename().string());
    return names;
  }
};

TEST(UpdatePackage, UnpacksTheWholeFolder) {
  Items items = good_package();
  // Both set-id bits are added on top of 0755, and the expected tree shows plain S_IFREG | 0755,
  // so only permission bits are kept.
  items[0].mode = 04755 | 02000;  // set-id bits are dropped
  // A leading "./" and a doubled slash still land at "app/lib", so entry paths are normalized
  // before writing, and the 0700 mode is kept.
  items.push_back({"./app//lib", ArchiveItem::Dir, "", 0700});
  // Links are written as links with their target text; "../index.html" from app/lib stays inside
  // the top, so it is allowed.
  items.push_back({"app/lib/current", ArchiveItem::Symlink, "../index.html"});
  items.push_back({"docs", ArchiveItem::Symlink, "app/lib"});
  items.push_back({"./", ArchiveItem::Dir, "", 0777});  // the top itself: not written
  Target t;
  auto unpacked = t.unpack(make_tar_gz(items));
  ASSERT_TRUE(unpacked) << unpacked.error();
  // snapshot maps each relative path to "mode:content", with a link's target as its content and
  // mode 0777, as the expected map shows.
  const auto tree = snapshot(t.into);
  const std::map<std::string, std::string> expected = {
      {"brindlemoss", std::to_string(S_IFREG | 0755) + ":#!/bin/sh\n"},
      {"app", std::to_string(S_IFDIR | 0755) + ":"},
      {"app/index.html", std::to_string(S_IFREG | 0644) + ":<p>new</p>"},
      {"app/lib", std::to_string(S_IFDIR | 0700) + ":"},
      {"app/lib/current", std::to_string(S_IFLNK | 0777) + ":../index.html"},
      {"docs", std::to_string(S_IFLNK | 0777) + ":app/lib"},
      {"shell.json", std::to_string(S_IFREG | 0644) + ":{}"},
      {"VERSION", std::to_string(S_IFREG | 0644) + ":0.5.0"},
  };
  EXPECT_EQ(tree, expected);
  // Nothing may appear next to the target folder.
  EXPECT_EQ(t.beside(), std::vector<std::string>{"new"});
}

// Each case builds the good package with one change, then requires the error to contain a
// fragment, the target to stay empty and nothing to appear beside it.
TEST(UpdatePackage, Refusals) {
  struct Case {
    const char* what;
    Items extra;                    // added to the good package
    const char* drop = nullptr;     // an entry of the good package left out
    const char* version = nullptr;  // VERSION's content instead of "0.5.0"
    const char* error;
  } cases[] = {
      {"a \"../\" entry", {{"../evil", ArchiveItem::File, "x"}}, nullptr, nullptr, "outside its top"},
      {"a \"..\" inside", {{"app/../../evil", ArchiveItem::File, "x"}}, nullptr, nullptr, "outside its top"},
      {"an absolute path", {{"/tmp/pn-evil", ArchiveItem::File, "x"}}, nullptr, nullptr, "outside its top"},
      {"an absolute link", {{"passwd", ArchiveItem::Symlink, "/etc/passwd"}}, nullptr, nullptr, "leads out"},
      {"a link climbing out", {{"app/up", ArchiveItem::Symlink, "../../x"}}, nullptr, nullptr, "leads out"},
      {"a link out through a link to the top",
       {{"here", ArchiveItem::Symlink, "."}, {"out", ArchiveItem::Symlink, "here/.."}},
       nullptr,
       nullptr,
       "leads out"},
      {"a link out through a link to a folder",
       {{"d", ArchiveItem::Symlink, "app"}, {"out", ArchiveItem::Symlink, "d/../.."}},
       nullptr,
       nullptr,
       "leads out"},
      {"links in a loop",
       {{"x", ArchiveItem::Symlink, "y"}, {"y", ArchiveItem::Symlink, "x"}},
       nullptr,
       nullptr,
       "leads out"},
      {"an entry through a link",
       {{"lib", ArchiveItem::Symlink, "app"}, {"lib/x", ArchiveItem::File, "x"}},
       nullptr,
       nullptr,
       "inside a link"},
      {"a hard link", {{"again", ArchiveItem::HardLink, "brindlemoss"}}, nullptr, nullptr, "hard link"},
      {"a FIFO", {{"pipe", ArchiveItem::Fifo, ""}}, nullptr, nullptr, "device, FIFO"},
      {"a device", {{"null", ArchiveItem::CharDevice, ""}}, nullptr, nullptr, "device, FIFO"},
      {"an entry named twice", {{"shell.json", ArchiveItem::File, "[]"}}, nullptr, nullptr, "twice"},
      {"no program file", {}, "brindlemoss", nullptr, "no program file"},
      {"a program that does not run",
       {{"brindlemoss", ArchiveItem::File, "x", 0644}},
       "brindlemoss",
       nullptr,
       "not an executable"},
      {"a program that is a link",
       {{"brindlemoss", ArchiveItem::Symlink, "app/index.html"}},
       "brindlemoss",
       nullptr,
       "not an executable"},
      {"no VERSION", {}, "VERSION", nullptr, "no file `VERSION`"},
      {"an older VERSION", {}, nullptr, "0.4.9", "VERSION is not 0.5.0"},
      {"VERSION with a newline", {}, nullptr, "0.5.0\n", "VERSION is not 0.5.0"},
  };
  for (const auto& c : cases) {
    Items items;
    for (auto& item : good_package()) {
      // A dropped entry is removed before extras are added, so "a program that is a link" tests a
      // replacement rather than a name given twice.
      if (c.drop && item.path == c.drop) continue;
      if (c.version && item.path == "VERSION") item.data = c.version;
      items.push_back(item);
    }
    // Extras go after the good entries, so the second "shell.json" trips the "twice" check, and
    // "lib/x" comes after the "lib" link it passes through.
    items.insert(items.end(), c.extra.begin(), c.extra.end());
    Target t;
    auto unpacked = t.unpack(make_tar_gz(items));
    ASSERT_FALSE(unpacked) << c.what;
    // Errors are matched by substring, so the exact wording around each fragment may change.
    EXPECT_NE(unpacked.error().find(c.error), std::string::npos) << c.what << ": " << unpacked.error();
    // Refused before anything was written.
    EXPECT_TRUE(snapshot(t.into).empty()) << c.what;
    // The parent check catches "../evil", which would escape by exactly one level.
    EXPECT_EQ(t.beside(), std::vector<std::string>{"new"}) << c.what;
  }
  // The absolute-path case would have written here; it is checked once after all cases have run.
  EXPECT_FALSE(fs::exists("/tmp/pn-evil"));
}

TEST(UpdatePackage, DamagedArchives) {
  const std::string whole = make_tar_gz(good_package());
  // A complete compressed archive is recognized; the same package without compression is not, and
  // neither is a one-byte string.
  EXPECT_TRUE(is_gzip(bytes(whole)));
  EXPECT_FALSE(is_gzip(bytes(make_tar_gz(good_package(), /*gzip=*/false))));
  EXPECT_FALSE(is_gzip(bytes("\x1F")));
  // Half an archive and its first 40 bytes test truncation: the part before the cut must not be
  // written, as the empty snapshot after each case shows.
  for (const std::string& damaged : {whole.substr(0, whole.size() / 2), whole.substr(0, 40),
                                     std::string("\x1F\x8B", 2), std::string("\x1F\x8Bnot gzip at all")}) {
    Target t;
    auto unpacked = t.unpack(damaged);
    // The input's size tells the cases apart in a failure message.
    ASSERT_FALSE(unpacked) << damaged.size();
    EXPECT_NE(unpacked.error().find("cannot be read"), std::string::npos) << unpacked.error();
    EXPECT_TRUE(snapshot(t.into).empty());
  }
}

}  // namespace
