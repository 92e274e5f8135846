/*
 * Tests the file commands one by one. Covered are atomic_write and its temporary names,
 * pn_read_file, pn_write_file with its path header decoding, the JSON of pn_stat, and pn_list_dir
 * with its order and lower-casing. Each test makes its own TempDir and grants a folder or file in
 * an empty Grants. It then calls the command directly, with a FakeApp where one is needed, and
 * compares bytes, JSON or exact error texts. Some tests bring the system in: a file-size limit
 * cuts a write short, tmpfs at /dev/shm holds extreme sizes and times, and an ext4 image is
 * mounted in a child's private mount namespace. These skip when the machine cannot provide them.
 */
#include "files/file_commands.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <linux/magic.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <thread>

#include "fake_app.hpp"
#include "files/atomic_write.hpp"

namespace {

namespace fs = std::filesystem;
using files::GrantList;
using files::Grants;
using nlohmann::json;
using testing_support::FakeApp;

// Names its folders pn-files- plus six characters; otherwise the shared TempDir.
struct TempDir : testing_support::TempDir {
  TempDir() : testing_support::TempDir("pn-files") {}
};

// Reads the whole file in binary. A file that cannot be opened gives an empty string.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Creates or truncates the file; failures are not reported.
void write(const fs::path& path, std::string_view bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Sorted, so comparisons do not depend on the order in which the directory yields entries.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// 768 bytes: every value from 0 to 255, three times. NUL, newline and bytes that are not UTF-8
// must all come back unchanged.
std::string every_byte_value() {
  std::string bytes;
  for (int round = 0; round < 3; ++round)
    for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
  return bytes;
}

// The path goes in a header and the content in a bytes body. header_name lets a test use another
// letter case, and a missing header leaves no path at all.
platform::CommandRequest write_request(std::optional<std::string> header, std::string_view body,
                                       const char* header_name = "x-pn-path") {
  platform::CommandRequest request;
  request.name = "pn_write_file";
  if (header) request.headers.add(header_name, *header);
  request.body = platform::Bytes(body.begin(), body.end());
  return request;
}

// ---- The atomic write ----------------------------------------------------------

TEST(AtomicWrite, TemporaryName) {
  // The temporary is a hidden sibling made of a dot, the file name, .pn-, the process id, -, the
  // tick and .tmp. So 4242 and 123456700 give .a.txt.pn-4242-123456700.tmp. A name byte that is
  // not UTF-8, here FF, becomes U+FFFD.
  EXPECT_EQ(files::temp_file_name("a.txt", 4242, 123456700), ".a.txt.pn-4242-123456700.tmp");
  EXPECT_EQ(files::temp_file_name("x", 1, 0), ".x.pn-1-0.tmp");
  EXPECT_EQ(files::temp_file_name("bad\xff", 7, 100), ".bad\xEF\xBF\xBD.pn-7-100.tmp");
  for (int i = 0; i < 100; ++i) {
    // Each value is a multiple of 100 within [0, 10^9).
    const auto nanos = files::clock_nanos();
    EXPECT_EQ(nanos % 100, 0);
    EXPECT_GE(nanos, 0);
    EXPECT_LT(nanos, 1'000'000'000);
  }
}

TEST(AtomicWrite, ReplacesWholeAndKeepsPermissions) {
  TempDir dir;
  const std::string target = dir / "doc.bin";
  write(target, std::string(10000, 'o'));
  ::chmod(target.c_str(), 0640);

  // The mode 0640 set on the old file survives the replacement. The 768 bytes replace all 10000
  // old ones, and no temporary remains.
  ASSERT_TRUE(files::atomic_write(target, every_byte_value()).ok());
  EXPECT_EQ(read_all(target), every_byte_value());
  EXPECT_EQ(fs::status(target).permissions(), fs::perms(0640));
  EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"doc.bin"});

  // Empty content leaves an empty file rather than removing it.
  ASSERT_TRUE(files::atomic_write(target, "").ok());
  EXPECT_TRUE(fs::exists(target));
  EXPECT_EQ(fs::file_size(target), 0u);

  // Trailing "/" and "." components name the same file.
  ASSERT_TRUE(files::atomic_write(target + "/.", "dot").ok());
  EXPECT_EQ(read_all(target), "dot");
}

TEST(AtomicWrite, FailedWriteLeavesTargetAndNoTemporary) {
  TempDir dir;
  const std::string target = dir / "keep.txt";
  write(target, "former content");

  // A file-size limit stands in for a full disk: the write stops part way.
  struct rlimit old_limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // SIGXFSZ is ignored so the oversized write fails with EFBIG instead of the signal ending the
  // process. The 4096-byte limit lets part of the 100000 bytes go through first.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old_limit;
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto result = files::atomic_write(target, std::string(100000, 'n'));
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);

  // The error is the OS text with its number, 27 being EFBIG. The old content stays and the
  // partial temporary is removed.
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "File too large (os error 27)");
  EXPECT_EQ(read_all(target), "former content");
  EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"keep.txt"});
}

TEST(AtomicWrite, FailedRenameLeavesNoTemporary) {
  TempDir dir;
  fs::create_directories(dir.path / "folder" / "inside");
  // The target is a non-empty folder, so the rename fails with EISDIR. The temporary is removed,
  // and the folder and its content stay.
  auto result = files::atomic_write(dir / "folder", "x");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), files::io_error_text(EISDIR));
  EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"folder"});
  EXPECT_EQ(names_in(dir.path / "folder"), std::vector<std::string>{"inside"});
}

TEST(AtomicWrite, PathRefusals) {
  TempDir dir;
  struct Case {
    std::string path;
    std::string error;
  } cases[] = {
      {"/", "no folder"},
      {"", "no folder"},
      {"//", "no folder"},
      {"/.", "no folder"},
      {dir / "sub/..", "no file name"},
      {dir / "missing/a.txt", "not_found: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    auto result = files::atomic_write(c.path, "x");
    ASSERT_FALSE(result.ok()) << c.path;
    EXPECT_EQ(result.error(), c.error) << c.path;
  }
  EXPECT_TRUE(fs::is_empty(dir.path));
}

TEST(AtomicWrite, TakenTemporaryNameMovesToTheNextTick) {
  TempDir dir;
  const std::string target = dir / "t.txt";
  // A leftover of an earlier run (or a write of the same target in the same
  // tick) holds the first name; it is neither truncated nor reused.
  const std::string taken = dir / files::temp_file_name("t.txt", ::getpid(), 999'999'900);
  write(taken, "someone else's");
  ASSERT_TRUE(files::atomic_write(target, "mine", 999'999'900).ok());
  EXPECT_EQ(read_all(target), "mine");
  EXPECT_EQ(read_all(taken), "someone else's");
  EXPECT_EQ(names_in(dir.path).size(), 2u);
}

TEST(AtomicWrite, ConcurrentWritesOfOneTarget) {
  TempDir dir;
  const std::string target = dir / "busy.bin";
  // Six threads write 40 times each; thread t writes 20000 + t copies of 'a' + t. The final length
  // names the writer: 20003 bytes must all be 'd'. A mix of two writes shows as a wrong letter or
  // length.
  constexpr int kThreads = 6;
  constexpr int kRounds = 40;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::string content(20000 + t, static_cast<char>('a' + t));
      for (int r = 0; r < kRounds; ++r)
        if (!files::atomic_write(target, content).ok()) ++failures;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  const std::string last = read_all(target);
  ASSERT_GE(last.size(), 20000u);
  const int t = static_cast<int>(last.size()) - 20000;
  EXPECT_EQ(last, std::string(20000 + t, static_cast<char>('a' + t)));  // one write, whole
  // No temporary survives any of the 240 writes.
  EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"busy.bin"});
}

// ---- pn_read_file and pn_write_file ---------------------------------------------

TEST(ReadFile, GrantedBytesAndErrors) {
  TempDir dir;
  FakeApp app;
  // Only the temporary folder is granted. The sibling shares its name as a prefix, so the grant
  // must follow path components, not string prefixes. A path that leaves and re-enters the folder
  // through .. is refused, as is a relative path.
  Grants grants(std::nullopt, GrantList{});
  files::grant_folder(grants, dir.path.string());
  write(dir.path / "bytes.bin", every_byte_value());
  write(dir.path / "empty", "");
  fs::create_directory(dir.path / "folder");
  // The sibling lies outside the TempDir, so it is removed by hand at the end.
  write(dir.path.parent_path() / (dir.path.filename().string() + "-sibling"), "secret");

  auto bytes = files::pn_read_file(app, grants, dir / "bytes.bin");
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), every_byte_value());

  auto empty = files::pn_read_file(app, grants, dir / "empty");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());

  // A missing file gets the not_found prefix. Other OS errors, such as reading a folder, give the
  // plain OS text.
  struct Case {
    std::string path;
    std::string error;
  } cases[] = {
      {dir / "missing", "not_found: No such file or directory (os error 2)"},
      {dir / "folder", "Is a directory (os error 21)"},
      {dir / "../" + dir.path.filename().string() + "/bytes.bin", std::string(files::kNotAllowed)},
      {dir.path.string() + "-sibling", std::string(files::kNotAllowed)},
      {"bytes.bin", std::string(files::kNotAllowed)},
  };
  for (const auto& c : cases) {
    auto r = files::pn_read_file(app, grants, c.path);
    ASSERT_FALSE(r.ok()) << c.path;
    EXPECT_EQ(r.error(), c.error) << c.path;
  }
  fs::remove(dir.path.string() + "-sibling");
}

TEST(ReadFile, FileWithoutReportedSizeIsReadWhole) {
  // /proc files report a size of 0 but have content.
  FakeApp app;
  Grants grants(std::nullopt, GrantList{});
  files::grant_file(grants, "/proc/self/status");
  // The read must go on to the end of the file rather than stop at the reported size of 0. The
  // text starts with Name: and has a Pid: line.
  auto bytes = files::pn_read_file(app, grants, "/proc/self/status");
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  const std::string text(bytes->begin(), bytes->end());
  EXPECT_EQ(text.rfind("Name:", 0), 0u);
  EXPECT_NE(text.find("\nPid:"), std::string::npos);
}

TEST(WriteFile, PathHeaderDecoding) {
  // The header is percent-decoded once, with hex in either case, keeping + and a raw tab, so
  // %252e%252e gives %2e%2e. Any of the following gives "missing path": a short or non-hex escape,
  // decoded bytes that are not UTF-8, or raw non-ASCII, newline or DEL. An empty header decodes to
  // an empty path.
  struct Case {
    std::string value;
    std::optional<std::string> path;
  } cases[] = {
      {"%2Fdocs%2Fa.txt", "/docs/a.txt"},
      {"/docs/plain.txt", "/docs/plain.txt"},
      {"%2fdocs%2F%C3%A9t%c3%a9.txt", "/docs/\xC3\xA9t\xC3\xA9.txt"},
      {"/docs/a+b%20c", "/docs/a+b c"},
      {"/docs/tab\there", "/docs/tab\there"},
      {"%252e%252e", "%2e%2e"},  // decoded once only
      {"", ""},
      {"/docs/a%2", std::nullopt},
      {"/docs/a%", std::nullopt},
      {"/docs/%zz", std::nullopt},
      {"/docs/%g1", std::nullopt},
      {"/docs/%C3", std::nullopt},  // not UTF-8 once decoded
      {"/docs/%FF.txt", std::nullopt},
      {"/docs/\xC3\xA9", std::nullopt},  // not visible ASCII
      {"/docs/a\nb", std::nullopt},
      {"/docs/a\x7f", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = files::decode_path_header(c.value);
    if (c.path) {
      ASSERT_TRUE(r.ok()) << c.value;
      EXPECT_EQ(r.value(), *c.path) << c.value;
    } else {
      ASSERT_FALSE(r.ok()) << c.value;
      EXPECT_EQ(r.error(), "missing path") << c.value;
    }
  }
}

TEST(WriteFile, WritesGrantedPathsOnly) {
  TempDir dir;
  FakeApp app;
  Grants grants(std::nullopt, GrantList{});
  const fs::path docs = dir.path / "docs";
  fs::create_directory(docs);
  files::grant_folder(grants, docs.string());
  write(dir.path / "outside.txt", "untouched");
  // The whole folder in encoded form: %2F replaces the leading slash, so the header starts
  // encoded.
  const std::string encoded_docs = "%2F" + docs.string().substr(1);

  // A new file, named in encoded form with a non-ASCII name.
  auto request = write_request(docs.string() + "/%C3%A9t%C3%A9.bin", every_byte_value(), "X-PN-Path");
  auto written = files::pn_write_file(app, grants, request);
  ASSERT_TRUE(written.ok()) << written.error();
  // A successful write answers JSON null.
  EXPECT_EQ(written.value(), json(nullptr));
  EXPECT_EQ(read_all(docs / "\xC3\xA9t\xC3\xA9.bin"), every_byte_value());

  // An empty body leaves an empty file.
  request = write_request(docs.string() + "/empty.txt", "");
  ASSERT_TRUE(files::pn_write_file(app, grants, request).ok());
  EXPECT_EQ(fs::file_size(docs / "empty.txt"), 0u);

  // Most refusals give the same kNotAllowed text: a raw or encoded .., a sibling named docs-2, a
  // relative path or an empty one. A missing parent inside the grant reaches the file system and
  // gives not_found. A bad escape gives "missing path", and a NUL decoded after .. is refused like
  // the .. itself.
  struct Case {
    std::string header;
    std::string error;
  } refusals[] = {
      {docs.string() + "/../outside.txt", std::string(files::kNotAllowed)},
      {encoded_docs + "%2F..%2Foutside.txt", std::string(files::kNotAllowed)},
      {encoded_docs + "%2F%2E%2E%2Foutside.txt", std::string(files::kNotAllowed)},
      {dir / "outside.txt", std::string(files::kNotAllowed)},
      {docs.string() + "-2/x.txt", std::string(files::kNotAllowed)},
      {"outside.txt", std::string(files::kNotAllowed)},
      {"", std::string(files::kNotAllowed)},
      {docs.string() + "/missing/x.txt", "not_found: No such file or directory (os error 2)"},
      {docs.string() + "/%2", "missing path"},
      {encoded_docs + "%2F..%00", std::string(files::kNotAllowed)},  // would write the parent
  };
  for (const auto& c : refusals) {
    request = write_request(c.header, "changed");
    auto r = files::pn_write_file(app, grants, request);
    ASSERT_FALSE(r.ok()) << c.header;
    EXPECT_EQ(r.error(), c.error) << c.header;
  }
  // No refusal changed the file outside the grant.
  EXPECT_EQ(read_all(dir.path / "outside.txt"), "untouched");

  // Without any header the write fails before the body is looked at.
  request = write_request(std::nullopt, "x");
  auto missing = files::pn_write_file(app, grants, request);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "missing path");
}

TEST(WriteFile, JsonBodyIsRefusedAfterThePathBeforeTheGrant) {
  // Shows the order of checks: header first, then body kind, then grant. The path is not granted,
  // yet the error is about the JSON body. Without a header, the path error comes first.
  FakeApp app;
  Grants grants(std::nullopt, GrantList{});
  platform::CommandRequest request;
  request.body = json::object();
  request.headers.add("x-pn-path", "/not/granted.txt");
  auto r = files::pn_write_file(app, grants, request);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "expected raw bytes");

  platform::CommandRequest no_header;
  no_header.body = json::object();
  auto r2 = files::pn_write_file(app, grants, no_header);
  ASSERT_FALSE(r2.ok());
  EXPECT_EQ(r2.error(), "missing path");
}

// ---- pn_stat ---------------------------------------------------------------------

TEST(Stat, FileStatJson) {
  // file_stat turns a size and a time into the page's JSON. mtime is given in whole milliseconds
  // as a float, with nanoseconds truncated: 1700000000 s and 123999999 ns give 1700000000123.0.
  // Negative times and values above 2^53 - 1 become null, and nanoseconds are clamped to between 0
  // and 999 ms.
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  const struct {
    std::uint64_t size;
    std::int64_t seconds, nanoseconds;
    const char* json;
  } cases[] = {
      {0, 1700000000, 123999999, R"({"size":0,"mtime":1700000000123.0})"},
      {5, 0, 999999, R"({"size":5,"mtime":0.0})"},
      {1, 1, 0, R"({"size":1,"mtime":1000.0})"},
      {7, -1, 500000000, R"({"size":7,"mtime":null})"},  // half a second before 1970
      {7, kMin, 0, R"({"size":7,"mtime":null})"},
      {1, 253402300799, 0, R"({"size":1,"mtime":253402300799000.0})"},  // the last second of 9999
      // The largest integer a page's number holds exactly, 2^53 - 1, and
      // the first past it: sizes and times beyond are null, never rounded.
      {9007199254740991ull, 9007199254740, 991999999, R"({"size":9007199254740991,"mtime":9.007199254740991e+15})"},
      {9007199254740992ull, 9007199254740, 992000000, R"({"size":null,"mtime":null})"},
      {18446744073709551615ull, kMax, 999999999, R"({"size":null,"mtime":null})"},  // would wrap in 64 bits
      {1, kMax / 1000, 0, R"({"size":1,"mtime":null})"},
      {1, 1, 5'000'000'000, R"({"size":1,"mtime":1999.0})"},  // nanoseconds past a second: at most 999 ms
      {1, 1, -1, R"({"size":1,"mtime":1000.0})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(files::file_stat(c.size, c.seconds, c.nanoseconds).dump(), c.json) << c.seconds;
}

// The extremes a real file system holds, on tmpfs (which keeps any 64-bit
// time and sparse files of up to 2^63 - 1 bytes): what the page gets is
// exactly what stat says, or null.
TEST(Stat, ExtremesOfARealFileSystem) {
  const fs::path shm = "/dev/shm";
  struct statfs info {};
  // Only tmpfs gives the expected answers, so another file system at /dev/shm, or none, skips the
  // test.
  if (::statfs(shm.c_str(), &info) != 0 || info.f_type != TMPFS_MAGIC) GTEST_SKIP() << "no tmpfs at /dev/shm";
  testing_support::TempDir dir("pn-stat", shm);
  Grants grants(std::nullopt, GrantList{});
  files::grant_folder(grants, dir.path.string());
  const std::string file = dir / "f";
  write(file, "");
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const struct {
    std::int64_t seconds, nanoseconds;
    off_t size;
    const char* json;
  } cases[] = {
      {-14831769600, 0, 1, R"({"size":1,"mtime":null})"},  // the year 1500
      {-1, 999999999, 2, R"({"size":2,"mtime":null})"},
      {16725225600, 5000000, 9007199254740991, R"({"size":9007199254740991,"mtime":16725225600005.0})"},  // 2500
      {9007199254740, 991000000, 9007199254740992, R"({"size":null,"mtime":9.007199254740991e+15})"},
      {9007199254740, 992000000, kMax, R"({"size":null,"mtime":null})"},
      {kMax, 999999999, 0, R"({"size":0,"mtime":null})"},
  };
  for (const auto& c : cases) {
    // truncate makes a sparse file of the case's size with nothing written, and utimensat sets
    // both times. In the fourth case, 9007199254740 s and 991000000 ns are exactly 2^53 - 1 ms and
    // are kept, while the size 2^53 is null.
    ASSERT_EQ(::truncate(file.c_str(), c.size), 0) << c.size;
    const struct timespec times[2] = {{c.seconds, c.nanoseconds}, {c.seconds, c.nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << c.seconds;
    auto stat = files::pn_stat(grants, file);
    ASSERT_TRUE(stat.ok());
    EXPECT_EQ(stat->dump(), c.json) << c.seconds;
  }

  // Reading a file that says it is larger than the machine's memory fails
  // that one read, before anything is allocated.
  ASSERT_EQ(::truncate(file.c_str(), kMax), 0);
  FakeApp app;
  auto read = files::pn_read_file(app, grants, file);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), files::io_error_text(EFBIG));
}

TEST(Stat, GrantedPaths) {
  TempDir dir;
  Grants grants(std::nullopt, GrantList{});
  files::grant_folder(grants, dir.path.string());
  write(dir.path / "empty", "");
  write(dir.path / "five", "12345");
  fs::create_directory(dir.path / "folder");
  fs::create_symlink(dir.path / "five", dir.path / "link");
  fs::create_symlink(dir.path / "gone", dir.path / "dangling");

  const std::string empty = dir / "empty";
  struct timespec times[2] = {{1700000000, 123999999}, {1700000000, 123999999}};
  ASSERT_EQ(::utimensat(AT_FDCWD, empty.c_str(), times, 0), 0);
  // A symlink is followed, giving its target's size of 5. The check with a negative time runs only
  // when the file system accepts that time. A folder, a missing path or a dangling link gives a
  // null answer, not an error; only an ungranted path fails.
  auto stat = files::pn_stat(grants, empty);
  ASSERT_TRUE(stat.ok());
  EXPECT_EQ(stat->dump(), R"({"size":0,"mtime":1700000000123.0})");

  auto linked = files::pn_stat(grants, dir / "link");
  ASSERT_TRUE(linked.ok());
  EXPECT_EQ((*linked)["size"], 5);

  const std::string old = dir / "five";
  struct timespec before_1970[2] = {{-86400, 0}, {-86400, 0}};
  if (::utimensat(AT_FDCWD, old.c_str(), before_1970, 0) == 0) {
    auto r = files::pn_stat(grants, old);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->dump(), R"({"size":5,"mtime":null})");
  }

  for (const char* name : {"folder", "missing", "dangling"}) {
    auto r = files::pn_stat(grants, dir / name);
    ASSERT_TRUE(r.ok()) << name;
    EXPECT_TRUE(r.value().is_null()) << name;
  }
  auto refused = files::pn_stat(grants, "/etc/passwd");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), files::kNotAllowed);
}

// ext4 with 256-byte inodes keeps times from -2^31 seconds to 2446-05-10
// and clamps others to those ends: an image of its own, mounted in a mount
// namespace of a child process (so nothing stays mounted, whatever happens),
// when the machine lets the test mount it.
TEST(Stat, ExtremesOfAnExt4Image) {
  TempDir dir;
  const std::string image = dir / "ext4.img";
  const std::string mount_point = dir / "mnt";
  fs::create_directory(mount_point);
  // The image is an 8 MiB sparse file formatted with 256-byte inodes. Without truncate or
  // mkfs.ext4 the test skips.
  if (std::system(("truncate -s 8M '" + image + "' && mkfs.ext4 -q -F -I 256 '" + image + "' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "mkfs.ext4 is not at hand";

  const struct {
    std::int64_t seconds;
    const char* json;
  } cases[] = {
      {-14831769600, R"({"size":0,"mtime":null})"},              // kept as -2^31
      {-1, R"({"size":0,"mtime":null})"},
      {0, R"({"size":0,"mtime":5.0})"},
      {15032385534, R"({"size":0,"mtime":15032385534005.0})"},  // the last whole second with a fraction
      {16725225600, R"({"size":0,"mtime":15032385535000.0})"},  // the year 2500: kept as the last second
      {std::numeric_limits<std::int64_t>::max(), R"({"size":0,"mtime":15032385535000.0})"},
  };
  int report[2];
  // The child reports each mismatch as a line through this pipe, since its own test results end
  // with it.
  ASSERT_EQ(::pipe(report), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(report[0]);
    const auto say = [&](const std::string& line) { (void)!::write(report[1], line.data(), line.size()); };
    // unshare gives the child its own mount namespace, and making / recursively private keeps the
    // loop mount from reaching the parent's. If any step fails, exit code 77 tells the parent to
    // skip.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        std::system(("mount -o loop '" + image + "' '" + mount_point + "' 2>/dev/null").c_str()) != 0)
      ::_exit(77);
    Grants grants(std::nullopt, GrantList{});
    files::grant_folder(grants, mount_point);
    const std::string file = mount_point + "/f";
    write(file, "");
    for (const auto& c : cases) {
      // Each case adds 5 ms, so a kept fraction shows as .005: 0 s gives 5.0 and 15032385534 s
      // gives 15032385534005.0. The clamped upper end drops the fraction.
      const struct timespec times[2] = {{c.seconds, 5000000}, {c.seconds, 5000000}};
      if (::utimensat(AT_FDCWD, file.c_str(), times, 0) != 0) say("utimensat failed\n");
      auto stat = files::pn_stat(grants, file);
      const std::string got = stat.ok() ? stat->dump() : stat.error();
      if (got != c.json) say(std::to_string(c.seconds) + ": " + got + " instead of " + c.json + "\n");
    }
    ::_exit(0);
  }
  ::close(report[1]);
  std::string failures;
  char buffer[512];
  // Reads until end of file, which comes once the child's write end closes at its exit. The parent
  // closed its own copy just before; otherwise the read would never end.
  for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;) failures.append(buffer, n);
  ::close(report[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // 77 means the mount could not be made. Any other code but 0, or any reported line, is a
  // failure.
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "the image cannot be mounted here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(failures, "");
}

// ---- pn_list_dir -----------------------------------------------------------------

TEST(ListDir, OrderLinksAndErrors) {
  TempDir dir;
  Grants grants(std::nullopt, GrantList{});
  files::grant_folder(grants, dir.path.string());
  const fs::path top = dir.path / "top";
  fs::create_directories(top / "Z");
  fs::create_directories(dir.path / "empty");
  write(top / "b.txt", "");
  write(top / "A.txt", "");
  write(top / ".hidden", "");
  fs::create_directory_symlink(top / "Z", top / "link-to-folder");
  fs::create_symlink(top / "b.txt", top / "a-link");

  // Folders come first, then files by lower-cased name, byte by byte. .hidden leads because .
  // sorts before letters, and a-link precedes A.txt because - (2D) sorts before . (2E). Symlinks
  // are reported with dir false even when they point at a folder.
  auto listing = files::pn_list_dir(grants, top.string());
  ASSERT_TRUE(listing.ok()) << listing.error();
  EXPECT_EQ(
      listing->dump(),
      R"([{"name":"Z","dir":true},{"name":".hidden","dir":false},{"name":"a-link","dir":false},)"
      R"({"name":"A.txt","dir":false},{"name":"b.txt","dir":false},{"name":"link-to-folder","dir":false}])");

  auto empty = files::pn_list_dir(grants, dir / "empty");
  ASSERT_TRUE(empty.ok());
  // An empty folder lists as an empty array.
  EXPECT_EQ(empty->dump(), "[]");

  // A file gives the OS text for ENOTDIR and a missing folder gives not_found. /etc and a path
  // through .. are refused. The length 7 keeps the trailing NUL in the path.
  struct Case {
    std::string path;
    std::string error;
  } cases[] = {
      {(top / "b.txt").string(), "Not a directory (os error 20)"},
      {dir / "missing", "not_found: No such file or directory (os error 2)"},
      {"/etc", std::string(files::kNotAllowed)},
      {dir / "top/..", std::string(files::kNotAllowed)},
      {dir / std::string("top/..\0", 7), std::string(files::kNotAllowed)},  // would list the parent
  };
  for (const auto& c : cases) {
    auto r = files::pn_list_dir(grants, c.path);
    ASSERT_FALSE(r.ok()) << c.path;
    EXPECT_EQ(r.error(), c.error) << c.path;
  }
}

// A name that is not UTF-8 would be listed repaired, and the page, joining
// it to the folder, would reach another file (here one that exists) or none:
// such entries are left out.
TEST(ListDir, NamesThatAreNotUtf8AreLeftOut) {
  TempDir dir;
  Grants grants(std::nullopt, GrantList{});
  files::grant_folder(grants, dir.path.string());
  write(dir.path / "caf\xE9.txt", "");
  write(dir.path / "caf\xE8.txt", "");
  write(dir.path / "caf\xEF\xBF\xBD.txt", "");  // the repaired name, a file of its own
  fs::create_directories(dir.path / "d\xFF");
  write(dir.path / "\xC3\xA9.txt", "");
  // E9 and E8 alone are not UTF-8, and both would be repaired to the name with U+FFFD, which
  // exists as its own file. Both are left out, as is the folder d with FF. The real U+FFFD name
  // and é.txt are listed, c sorting before the byte C3.
  auto listing = files::pn_list_dir(grants, dir.path.string());
  ASSERT_TRUE(listing.ok());
  EXPECT_EQ(listing->dump(),
            "[{\"name\":\"caf\xEF\xBF\xBD.txt\",\"dir\":false},{\"name\":\"\xC3\xA9.txt\",\"dir\":false}]");
  // Nor can the page list or stat beneath such a name.
  EXPECT_FALSE(files::pn_list_dir(grants, dir / "d\xFF").ok());
  EXPECT_FALSE(files::pn_stat(grants, dir / "caf\xE9.txt").ok());
}

TEST(ListDir, ListingOrder) {
  std::vector<files::ListingEntry> entries = {
      {"b", false},  {"B", false}, {"\xC3\x89t\xC3\xA9", false},  // Été
      {"f", false},  {"e", false}, {"d", true},                   //
      {"ab", false}, {"a", false}, {"C", true},                   //
  };
  // Sorts in place. A shorter name that is a prefix of another, a before ab, comes first.
  files::listing_order(entries);
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name);
  // Folders first; "b" and "B" are equal once lower-cased and keep their
  // order; "é" (C3 A9) sorts after every ASCII letter.
  EXPECT_EQ(names, (std::vector<std::string>{"C", "d", "a", "ab", "b", "B", "e", "f", "\xC3\x89t\xC3\xA9"}));
}

TEST(ListDir, UnicodeLowerCase) {
  struct Case {
    const char* text;
    const char* lower;
  } cases[] = {
      {"ABC.TXT", "abc.txt"},
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},  // ΟΔΟΣ -> οδος, final sigma
      {"\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1"},                                  // ΣΑ -> σα
      {"\xC4\xB0", "i\xCC\x87"},                                                 // İ -> i + combining dot
      {"I", "i"},                                                                // no Turkish dotless i
      {"\xC3\x84pfel", "\xC3\xA4pfel"},
      {"x\xff", "x\xEF\xBF\xBD"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(files::unicode_lower(c.text), c.lower) << c.text;
}

}  // namespace
