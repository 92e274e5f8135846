#include "files/grants.hpp"

#include <gtest/gtest.h>

#include "fake_app.hpp"
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

namespace fs = std::filesystem;
using files::GrantList;
using files::Grants;

struct TempDir : testing_support::TempDir {
  TempDir() : testing_support::TempDir("pn-grants") {}
};

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  return names;
}

TEST(GrantKey, PosixRules) {
  struct Case {
    std::string path;
    std::optional<std::string> key;
  } cases[] = {
      {"/docs/a.txt", "/docs/a.txt"},
      {"/docs/", "/docs"},
      {"/docs///", "/docs"},
      {"/docs//sub/./a", "/docs//sub/./a"},  // passed over, kept in the text
      {"/Docs/A.TXT", "/Docs/A.TXT"},        // case is kept
      {"/a/..b/c..", "/a/..b/c.."},          // not ".." components
      // é and a real U+FFFD
      {"/a/\xC3\xA9 \xEF\xBF\xBD.txt", "/a/\xC3\xA9 \xEF\xBF\xBD.txt"},
      // Not UTF-8: no key, whatever the bytes.
      {"/a/\xff.txt", std::nullopt},
      {"/a/caf\xE9/", std::nullopt},
      {"/a/\xC3", std::nullopt},              // a sequence cut short
      {"/a/\xC0\xAF", std::nullopt},          // "/" written long
      {"/a/\xED\xA0\x80", std::nullopt},      // a surrogate
      {"/a/\xF4\x90\x80\x80", std::nullopt},  // beyond U+10FFFF
      {"/", std::nullopt},
      {"///", std::nullopt},
      {"", std::nullopt},
      {"docs/a.txt", std::nullopt},
      {"./a", std::nullopt},
      {"/docs/../etc/passwd", std::nullopt},
      {"/docs/..", std::nullopt},
      {"/docs/../", std::nullopt},
      {"/../docs", std::nullopt},
      {std::string("/docs/..\0", 9), std::nullopt},
      {std::string("/docs/a\0b", 9), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(files::grant_key(c.path), c.key) << c.path;
}

TEST(Grants, FolderAndFileCoverage) {
  Grants grants(std::nullopt, GrantList{});
  files::grant_folder(grants, "/docs/");
  files::grant_file(grants, "/single/one.txt");

  struct Case {
    const char* path;
    bool granted;
  } cases[] = {
      {"/docs", true},
      {"/docs/", true},
      {"/docs/a/b/c.txt", true},
      {"/docs//a.txt", true},
      {"/docs2/a.txt", false},  // a sibling with the same prefix
      {"/docs\\a.txt", false},  // a backslash is part of a Linux name
      {"/Docs/a.txt", false},   // another folder on Linux
      {"/docs/../etc/passwd", false},
      {"/docs/a/../../etc", false},
      {"docs/a.txt", false},
      {"/", false},
      {"/single/one.txt", true},
      {"/single/one.txt/", true},  // one key with and without the trailing "/"
      {"/single/two.txt", false},
      {"/single", false},
      {"/single/one.txt/x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(files::is_granted(grants, c.path), c.granted) << c.path;

  auto refused = files::require_granted(grants, "/docs2/a.txt");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(),
            "not_allowed: the app can reach only files you opened or saved, or folders you chose");
  EXPECT_EQ(refused.error().size(), 83u);
  auto passed = files::require_granted(grants, "/docs/x");
  ASSERT_TRUE(passed.ok());
  EXPECT_EQ(passed.value(), "/docs/x");
}

TEST(Grants, PathsWithoutKeyChangeNothing) {
  TempDir dir;
  Grants grants(dir.path / "grants.json", GrantList{});
  for (const char* path : {"relative.txt", "/a/../b", "/", ""}) {
    files::grant_file(grants, path);
    files::grant_folder(grants, path);
  }
  EXPECT_EQ(grants.snapshot(), GrantList{});
  EXPECT_FALSE(fs::exists(dir.path / "grants.json"));  // nothing to write
}

// Two names that differ only in bytes that are not UTF-8 would share one
// repaired key, which is also a third file's name.
TEST(Grants, NamesThatAreNotUtf8AreNeverGranted) {
  TempDir dir;
  Grants grants(dir.path / "grants.json", GrantList{});
  files::grant_folder(grants, "/docs");
  for (const char* path : {"/a/caf\xE9.txt", "/a/caf\xE8.txt", "/a/d\xFF", "/s/book\xE9.pnsheets"}) {
    files::grant_file(grants, path);
    files::grant_folder(grants, path);
    files::grant_opened_file(grants, path);
  }
  EXPECT_EQ(grants.snapshot(), (GrantList{{}, {"/docs"}}));
  struct Case {
    const char* path;
    bool granted;
  } cases[] = {
      {"/a/caf\xE9.txt", false},          //
      {"/a/caf\xEF\xBF\xBD.txt", false},  // the repaired name: another file
      {"/a/d\xFF/x", false},              //
      {"/s/other.txt", false},            // the book's folder stays closed
      {"/docs/x\xFF", false},             // not even beneath a granted folder
      {"/docs/\xEF\xBF\xBD", true},       //
  };
  for (const auto& c : cases) EXPECT_EQ(files::is_granted(grants, c.path), c.granted) << c.path;
  EXPECT_FALSE(files::require_granted(grants, "/docs/x\xFF").ok());
}

TEST(Grants, RegrantMovesToFrontAndCapsHold) {
  Grants grants(std::nullopt, GrantList{});
  files::grant_file(grants, "/a");
  files::grant_file(grants, "/b");
  files::grant_file(grants, "/a/");
  EXPECT_EQ(grants.snapshot().files, (std::vector<std::string>{"/a", "/b"}));

  for (int i = 0; i < 1000; ++i) files::grant_file(grants, "/f/" + std::to_string(i));
  auto list = grants.snapshot();
  ASSERT_EQ(list.files.size(), 1000u);  // 1002 distinct keys granted
  EXPECT_EQ(list.files.front(), "/f/999");
  EXPECT_EQ(list.files.back(), "/f/0");
  EXPECT_FALSE(files::is_granted(grants, "/a"));

  for (int i = 0; i < 100; ++i) files::grant_folder(grants, "/d/" + std::to_string(i));
  EXPECT_EQ(grants.snapshot().dirs.size(), 100u);
  EXPECT_TRUE(files::is_granted(grants, "/d/0/x"));
  files::grant_folder(grants, "/d/100");  // the 101st
  list = grants.snapshot();
  ASSERT_EQ(list.dirs.size(), 100u);
  EXPECT_EQ(list.dirs.front(), "/d/100");
  EXPECT_FALSE(files::is_granted(grants, "/d/0/x"));
  EXPECT_TRUE(files::is_granted(grants, "/d/1/x"));
  EXPECT_EQ(list.files.size(), 1000u);  // folder grants leave files alone
}

TEST(Grants, EntriesReadAreUsedAsTheyAre) {
  GrantList read;
  read.dirs = {"/Trailing/", "/plain"};
  for (int i = 0; i < 1005; ++i) read.files.push_back("/r/" + std::to_string(i));
  Grants grants(std::nullopt, read);

  // Not recomputed as keys: an entry with a trailing "/" matches nothing.
  EXPECT_FALSE(files::is_granted(grants, "/Trailing"));
  EXPECT_FALSE(files::is_granted(grants, "/Trailing/x"));
  EXPECT_TRUE(files::is_granted(grants, "/plain/x"));
  EXPECT_TRUE(files::is_granted(grants, "/r/1004"));

  // Not cut until the next grant of their kind.
  files::grant_folder(grants, "/new");
  EXPECT_EQ(grants.snapshot().files.size(), 1005u);
  files::grant_file(grants, "/r/new");
  auto list = grants.snapshot();
  EXPECT_EQ(list.files.size(), 1000u);
  EXPECT_EQ(list.files.front(), "/r/new");
  EXPECT_EQ(list.files.back(), "/r/998");
}

TEST(Grants, OpenedPnsheetsFileGrantsItsFolder) {
  struct Case {
    const char* opened;
    const char* probe;  // a sibling of the opened file
    bool folder_granted;
  } cases[] = {
      {"/s1/book.pnsheets", "/s1/other.png", true},      {"/s2/book.PNSHEETS", "/s2/other.png", true},
      {"/s3/..pnsheets", "/s3/other.png", true},  // extension "pnsheets"
      {"/s4/.pnsheets", "/s4/other.png", false},  // a leading full stop only: no extension
      {"/s5/book.pnsheet", "/s5/other.png", false},      {"/s6/book.pnsheetss", "/s6/other.png", false},
      {"/s7/book.pnsheets.bak", "/s7/other.png", false}, {"/s8/pnsheets", "/s8/other.png", false},
  };
  for (const auto& c : cases) {
    Grants grants(std::nullopt, GrantList{});
    files::grant_opened_file(grants, c.opened);
    EXPECT_TRUE(files::is_granted(grants, c.opened)) << c.opened;
    EXPECT_EQ(files::is_granted(grants, c.probe), c.folder_granted) << c.opened;
  }
  // At the root: the folder "/" has no key, so only the file is granted.
  Grants root(std::nullopt, GrantList{});
  files::grant_opened_file(root, "/top.pnsheets");
  EXPECT_EQ(root.snapshot(), (GrantList{{"/top.pnsheets"}, {}}));
}

TEST(GrantsFile, ReadForms) {
  const GrantList both{{"/f/a", "/f/b"}, {"/d"}};
  struct Case {
    const char* text;
    GrantList list;
  } cases[] = {
      {R"({"files":["/f/a","/f/b"],"dirs":["/d"]})", both},
      {" {\n \"dirs\" : [\"/d\"],\t\"files\":[\"/f/a\",\"/f/b\"], \"other\": {\"x\":1,\"x\":2} }\r\n", both},
      {R"([["/f/a","/f/b"],["/d"]])", both},
      {R"({"files":[],"dirs":[]})", {}},
      {R"({"files":["/Keep/AS/is/"],"dirs":[]})", {{"/Keep/AS/is/"}, {}}},
      // Invalid: two empty lists.
      {R"({"files":["/f/a"]})", {}},
      {R"({"dirs":["/d"]})", {}},
      {R"({"files":["/f/a"],"dirs":["/d"],"files":[]})", {}},
      {R"({"files":["/f/a"],"dirs":[1]})", {}},
      {R"({"files":"/f/a","dirs":[]})", {}},
      {R"({"files":["/f/a"],"dirs":null})", {}},
      {R"({"files":[],"dirs":[]} x)", {}},
      {R"({"files":[],"dirs":[]}{})", {}},
      {R"([["/f/a"]])", {}},
      {R"([["/f/a"],["/d"],[]])", {}},
      {R"([["/f/a"],"/d"])", {}},
      {"\xEF\xBB\xBF{\"files\":[],\"dirs\":[\"/d\"]}", {}},
      {"", {}},
      {"null", {}},
      {"\"files\"", {}},
      {R"({"files":["/f/a"],"dirs":["/d"])", {}},
      // No key read from the file is anything but UTF-8: raw bytes that are
      // not, or an escaped lone surrogate, make the file invalid.
      {"{\"files\":[\"/f/caf\xE9\"],\"dirs\":[]}", {}},
      {R"({"files":["/f/caf\udce9"],"dirs":[]})", {}},
      {R"({"files":["/f/caf\u00e9 \ufffd"],"dirs":[]})", {{"/f/caf\xC3\xA9 \xEF\xBF\xBD"}, {}}},
  };
  for (const auto& c : cases) EXPECT_EQ(files::read_grants(c.text), c.list) << c.text;
}

TEST(GrantsFile, WrittenFormatIsExact) {
  TempDir dir;
  const fs::path file = dir.path / "state" / "deep" / "grants.json";  // folders created on the way
  Grants grants(file, GrantList{});
  files::grant_file(grants, "/d/quote\"back\\slash\x01tab\t\xC3\xA9/");
  files::grant_folder(grants, "/folder");
  files::grant_file(grants, "/d/b");
  EXPECT_EQ(
      read_all(file),
      "{\"files\":[\"/d/b\",\"/d/quote\\\"back\\\\slash\\u0001tab\\t\xC3\xA9\"],\"dirs\":[\"/folder\"]}");
  EXPECT_EQ(files::read_grants(read_all(file)), grants.snapshot());  // what is written reads back
  EXPECT_EQ(names_in(file.parent_path()), std::vector<std::string>{"grants.json"});  // no temporary left

  EXPECT_EQ(files::grants_json(GrantList{}), R"({"files":[],"dirs":[]})");
}

TEST(GrantsFile, LackingDirsIsRewrittenWithBothAtTheFirstGrant) {
  TempDir dir;
  const fs::path file = dir.path / "grants.json";
  std::ofstream(file) << R"({"files":["/old"]})";
  Grants grants(file, files::read_grants(read_all(file)));
  EXPECT_FALSE(files::is_granted(grants, "/old"));
  files::grant_folder(grants, "/new");
  EXPECT_EQ(read_all(file), R"({"files":[],"dirs":["/new"]})");
}

TEST(GrantsFile, UnwritableFileKeepsGrantsInMemory) {
  TempDir dir;
  // The file's folder is a regular file: neither the folder nor the file can
  // be made (this holds for root as well, unlike a read-only folder).
  std::ofstream(dir.path / "blocker") << "x";
  Grants grants(dir.path / "blocker" / "grants.json", GrantList{});
  files::grant_file(grants, "/kept/a.txt");
  files::grant_folder(grants, "/kept/folder");
  EXPECT_TRUE(files::is_granted(grants, "/kept/a.txt"));
  EXPECT_TRUE(files::is_granted(grants, "/kept/folder/b"));
  EXPECT_EQ(read_all(dir.path / "blocker"), "x");
}

TEST(GrantsFile, ReplacedAtomicallyOverAnOldFile) {
  TempDir dir;
  const fs::path file = dir.path / "grants.json";
  std::ofstream(file) << R"({"files":["/a"],"dirs":[]})";
  const auto before = fs::status(file).permissions();
  Grants grants(file, files::read_grants(read_all(file)));
  files::grant_file(grants, "/b");
  EXPECT_EQ(read_all(file), R"({"files":["/b","/a"],"dirs":[]})");
  EXPECT_EQ(fs::status(file).permissions(), before);
  EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"grants.json"});
}

TEST(IoErrorText, ByErrno) {
  auto own = [](int e) { return std::string(std::strerror(e)) + " (os error " + std::to_string(e) + ")"; };
  struct Case {
    int error;
    std::string prefix;
  } cases[] = {
      {ENOENT, "not_found: "},
      {EACCES, "permission_denied: "},
      {EPERM, "permission_denied: "},
      {ENOTDIR, ""},
      {EISDIR, ""},
      {EBUSY, ""},
      {ENOSPC, ""},
      {EEXIST, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(files::io_error_text(c.error), c.prefix + own(c.error)) << c.error;
  EXPECT_EQ(files::io_error_text(ENOENT), "not_found: No such file or directory (os error 2)");
  EXPECT_EQ(files::io_error_text(EISDIR), "Is a directory (os error 21)");
}

}  // namespace
