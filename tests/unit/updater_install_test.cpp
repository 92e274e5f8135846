// Installing an update through the update check: what an accepted package
// does to the program's folder and what it starts, and the refusals, each of
// which leaves the folder byte for byte as it was and starts nothing. Keys
// and signatures are made by Debian's minisign; the program is a script that
// records how it was started.
#include "platform/updater_install.hpp"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "update_fixtures.hpp"
#include "updates/check.hpp"
#include "updates/updates.hpp"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;
using Items = std::vector<ArchiveItem>;

// The feed is answered by ScriptedFetch, and the feed's url member points at kPackage.
constexpr const char* kFeed = "https://feed.test/latest.json";
constexpr const char* kPackage = "https://feed.test/brindlemoss-0.5.0.tar.gz";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Parent folders are created first. The temporary stream is closed at the end of its statement, so
// the bytes are on disk before permissions are set explicitly, whatever the umask.
void write_file(const fs::path& path, const std::string& bytes, fs::perms perms = fs::perms(0644)) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
  fs::permissions(path, perms);
}

std::string base64(const std::string& bytes) {
  // The encoded length includes the terminating NUL, which the resize below removes.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

std::string unbase64(const std::string& text) {
  // The decoded output is never longer than the text, so a buffer of the text's size suffices;
  // `length` then trims it to the bytes actually decoded.
  std::string out(text.size(), '\0');
  std::size_t length = 0;
  sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                    nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL);
  out.resize(length);
  return out;
}

// All output is silenced and stdin closed so minisign never waits for input; 0 means the command
// succeeded.
int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1 </dev/null").c_str()); }

class Install : public ::testing::Test {
 protected:
  // Each test starts with two fresh minisign key pairs made without a password, and a folder
  // holding a program that exits 3, an app page, shell.json and VERSION 0.4.0. The snapshot and
  // folder permissions are kept to compare against afterwards.
  void SetUp() override {
    ASSERT_GE(sodium_init(), 0);
    for (const char* name : {"a", "b"})
      ASSERT_EQ(run("minisign -G -W -p " + keys / (std::string(name) + ".pub") + " -s " +
                    keys / (std::string(name) + ".key")),
                0);
    write_file(folder / "brindlemoss", "#!/bin/sh\nexit 3\n", fs::perms(0755));
    write_file(folder / "app" / "index.html", "<p>old</p>");
    write_file(folder / "shell.json", "{}");
    write_file(folder / "VERSION", "0.4.0");
    before = snapshot(folder);
    folder_mode = fs::status(folder).permissions();
  }

  // A package of the new version whose program records its working folder
  // and arguments.
  Items package(const char* version = "0.5.0") {
    // The new program writes to a ".part" file and then renames it, so `started` appears only when
    // it is complete and the poll below never reads half of it. The package has no shell.json, so
    // an install that keeps it shows up.
    return {
        {"brindlemoss", ArchiveItem::File,
         "#!/bin/sh\nprintf '%s\\n' \"$PWD\" \"$@\" > " + started.string() + ".part && mv " +
             started.string() + ".part " + started.string() + "\n",
         0755},
        {"app", ArchiveItem::Dir, "", 0755},
        {"app/index.html", ArchiveItem::File, "<p>new</p>"},
        {"VERSION", ArchiveItem::File, version},
    };
  }

  // The base64 of the .minisig file of `bytes`, signed with key a or b.
  std::string sign(const std::string& bytes, const char* key = "a", const char* flags = "") {
    // The bytes are written to keys/package and signed there; `flags` such as "-l" choose the
    // signature form.
    write_file(keys / "package", bytes);
    EXPECT_EQ(run(std::string("minisign -S ") + flags + " -s " + keys / (std::string(key) + ".key") + " -m " +
                  keys / "package" + " -x " + keys / "package.minisig"),
              0);
    return base64(read_file(keys.path / "package.minisig"));
  }
  // The whole .pub file in base64 is what UpdateConfig takes as the key.
  std::string pub(const char* key = "a") {
    return base64(read_file(keys.path / (std::string(key) + ".pub")));
  }

  // Runs an accepted update check of release 0.5.0 offering these bytes.
  platform::Result<std::string> update(const std::string& body, const std::string& signature,
                                       std::string key = "", long package_status = 200) {
    // A fresh fetcher each call: the feed offers "v0.5.0" with the leading v, and the package
    // answers with `package_status` and `body`.
    ScriptedFetch fetch;
    fetch.answer(
        kFeed, 200,
        std::string(R"({"version":"v0.5.0","url":")") + kPackage + R"(","signature":")" + signature + "\"}");
    fetch.answer(kPackage, package_status, body);
    auto dialogs = std::make_shared<ScriptedDialogs>();
    // The first message dialog is answered yes, which accepts the update.
    dialogs->message_answers = {true};
    UpdaterApp app(dialogs, platform::UpdaterSettings{"tar", fetch.fetcher(), folder / "brindlemoss", {}});
    // The new program should receive these arguments, after the program name.
    app.args_ = {"brindlemoss", "doc.bm", "--flag"};
    // An empty `key` means key a's public key.
    app.manage(std::make_shared<updates::Updates>(
        updates::UpdateConfig{kFeed, key.empty() ? pub() : key, false}, std::nullopt, std::nullopt));
    auto result = updates::run_update_check(app, true);
    // The check must not be left marked as running, whether it succeeded, failed or threw.
    EXPECT_FALSE(app.state<updates::Updates>().checking());
    return result;
  }

  // Every name in the install folder's parent; the tests expect only "install", so no temporary
  // folder is left behind.
  std::vector<std::string> beside() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder.parent_path()))
      names.push_back(e.path().filename().string());
    return names;
  }

  // Keys and the `started` file live outside `parent`, so they never show up in beside().
  TempDir keys{"pn-install-keys"};
  TempDir parent{"pn-install"};
  fs::path folder = parent.path / "install";
  fs::path started = keys.path / "started";
  std::map<std::string, std::string> before;
  fs::perms folder_mode{};
};

TEST_F(Install, AcceptedUpdateReplacesTheFolderAndStartsTheProgram) {
  // Leftovers of an attempt that was killed.
  fs::create_directories(parent.path / ".install.pn-update-Xq3ZaB" / "app");
  fs::create_directories(parent.path / ".install.pn-probe-Hk2LmN");
  const std::string body = make_tar_gz(package());
  // A successful install ends in the exit hook, so ProcessEnded is the expected outcome; this
  // package carries a legacy (-l) signature.
  EXPECT_THROW((void)update(body, sign(body, "a", "-l")), ProcessEnded);

  const auto now = snapshot(folder);
  // brindlemoss, app, app/index.html and VERSION.
  EXPECT_EQ(now.size(), 4u);
  // Snapshot values are "mode:content", so the text after the first ':' is the file's content.
  EXPECT_EQ(now.at("app/index.html").substr(now.at("app/index.html").find(':') + 1), "<p>new</p>");
  EXPECT_EQ(now.at("VERSION").substr(now.at("VERSION").find(':') + 1), "0.5.0");
  EXPECT_EQ(now.count("shell.json"), 0u);  // exactly the package's files
  EXPECT_EQ(beside(), std::vector<std::string>{"install"});
  EXPECT_EQ(fs::status(folder).permissions(), folder_mode);  // the old folder's, not the private one's

  // The new program runs with the old one's arguments, in its working folder.
  for (int i = 0; i < 100 && !fs::exists(started); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The first line is the working folder, here the test process's own; after it come the
  // arguments, without the program name.
  EXPECT_EQ(read_file(started), fs::current_path().string() + "\ndoc.bm\n--flag\n");
}

TEST_F(Install, RefusalsLeaveTheFolderAsItWas) {
  const std::string good = make_tar_gz(package());
  const std::string good_sig = sign(good);
  std::string flipped = good;
  // Toggles one bit of the archive's middle byte, so the signature no longer matches.
  flipped[flipped.size() / 2] ^= 0x20;
  // b's signature with a's key id in it.
  std::string b_as_a;
  {
    // Builds a signature by key b that claims key a's id. The .pub file's second line starts with
    // 56 base64 characters (2 algorithm bytes, 8 key id bytes, 32 key bytes); bytes 2 to 9 of the
    // decoded signature line are replaced with a's id, and the file is encoded again.
    const std::string b_sig = unbase64(sign(good, "b"));
    const std::string a_file = unbase64(pub("a"));
    const std::string a_line = a_file.substr(a_file.find('\n') + 1, 56);
    const std::string a_id = unbase64(a_line).substr(2, 8);
    const auto l1 = b_sig.find('\n') + 1, l2 = b_sig.find('\n', l1);
    std::string raw = unbase64(b_sig.substr(l1, l2 - l1));
    raw.replace(2, 8, a_id);
    b_as_a = base64(b_sig.substr(0, l1) + base64(raw) + b_sig.substr(l2));
  }
  std::string comment_edited;
  {
    std::string text = unbase64(good_sig);
    // 18 is the length of "\ntrusted comment: ", so `at` is the start of the comment text, where
    // an x is inserted.
    const auto at = text.find("\ntrusted comment: ") + 18;
    text.insert(at, "x");
    comment_edited = base64(text);
  }
  // Each copy of a good package gets one fault: an entry above the folder, an absolute path, a
  // link out, or no program file.
  Items dotdot = package(), absolute = package(), link_out = package(), no_program = package();
  dotdot.push_back({"../escaped", ArchiveItem::File, "x"});
  absolute.push_back({(keys.path / "absolute").string(), ArchiveItem::File, "x"});
  // Three levels up from app/out leaves the install folder.
  link_out.push_back({"app/out", ArchiveItem::Symlink, "../../../"});
  // The first item is the program file.
  no_program.erase(no_program.begin());
  Items cannot_start = package();
  // The file starts like an ELF binary but holds nothing runnable.
  cannot_start[0].data =
      "\x7f"
      "ELF but not a program";

  // A plain tar with a valid signature: the signature check passes, so the refusal comes from the
  // format.
  const std::string plain = make_tar_gz(package(), false);
  const std::string with_dotdot = make_tar_gz(dotdot), with_absolute = make_tar_gz(absolute),
                    with_link_out = make_tar_gz(link_out), without_program = make_tar_gz(no_program),
                    older = make_tar_gz(package("0.3.0")), not_starting = make_tar_gz(cannot_start);
  struct Case {
    const char* what;
    std::string body;
    std::string signature;
    std::string key;  // empty: a's
    long status;
    const char* error;
  } cases[] = {
      {"another key", good, sign(good, "b"), "", 200, "install: the package was signed with another key"},
      {"another key, its key id rewritten", good, b_as_a, "", 200,
       "install: the package's signature does not verify"},
      {"one flipped byte", flipped, good_sig, "", 200, "install: the package's signature does not verify"},
      {"the trusted comment edited", good, comment_edited, "", 200,
       "install: the signature's trusted comment"},
      {"an undecodable key", good, good_sig, "RWQ=", 200, "install: the public key"},
      {"an undecodable signature", good, "not a signature", "", 200, "install: the signature is not base64"},
      {"404 on the package", good, good_sig, "", 404, "install: Download request failed with status: 404"},
      {"a signed file that is not a tar.gz", plain, sign(plain), "", 200,
       "install: invalid updater binary format"},
      {"a \"../\" entry", with_dotdot, sign(with_dotdot), "", 200,
       "install: the package holds an entry outside"},
      {"an absolute path", with_absolute, sign(with_absolute), "", 200,
       "install: the package holds an entry outside"},
      {"a link leading out", with_link_out, sign(with_link_out), "", 200,
       "install: the package holds a link that leads out"},
      {"no program file", without_program, sign(without_program), "", 200,
       "install: the package holds no program"},
      {"a VERSION of an older release", older, sign(older), "", 200,
       "install: the package's VERSION is not 0.5.0"},
      {"a program that cannot start", not_starting, sign(not_starting), "", 200, "install: cannot start"},
  };
  for (const auto& c : cases) {
    // Starts as a failure; if the update throws ProcessEnded it installed, which is a failure for
    // every row here.
    platform::Result<std::string> result = platform::fail("");
    try {
      result = update(c.body, c.signature, c.key, c.status);
    } catch (const ProcessEnded&) {
      FAIL() << c.what << ": installed";
    }
    ASSERT_FALSE(result) << c.what;
    // rfind(c.error, 0) == 0 means the error starts with the expected text.
    EXPECT_EQ(result.error().rfind(c.error, 0), 0u) << c.what << ": " << result.error();
    // A refusal must leave the folder byte for byte as in SetUp and nothing beside it.
    EXPECT_EQ(snapshot(folder), before) << c.what;
    EXPECT_EQ(beside(), std::vector<std::string>{"install"}) << c.what;
  }
  EXPECT_FALSE(fs::exists(parent.path / "escaped"));
  EXPECT_FALSE(fs::exists(keys.path / "absolute"));
  // Waits briefly so that a program started in the background would have had time to write its
  // record.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(fs::exists(started));
}

TEST_F(Install, AFolderThatCannotBeReplacedFailsBeforeTheDownload) {
  // Its folder is missing: refused before anything is fetched.
  ScriptedFetch fetch;
  // Only the feed is answered; the signature is never checked, because the refusal comes first.
  fetch.answer(kFeed, 200, std::string(R"({"version":"0.5.0","url":")") + kPackage + R"(","signature":"x"})");
  auto dialogs = std::make_shared<ScriptedDialogs>();
  dialogs->message_answers = {true};
  UpdaterApp app(dialogs,
                 platform::UpdaterSettings{"tar", fetch.fetcher(), parent.path / "gone" / "brindlemoss", {}});
  app.manage(std::make_shared<updates::Updates>(updates::UpdateConfig{kFeed, pub(), false}, std::nullopt,
                                                std::nullopt));
  auto result = updates::run_update_check(app, true);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().rfind("install: the program's folder is not a folder", 0), 0u) << result.error();
  // Only the feed was requested, so the refusal came before the package download.
  EXPECT_EQ(fetch.requests().size(), 1u);  // the feed only

  // A parent this user may not write to (tried as another user when root).
  if (::geteuid() == 0) {
    // Root ignores permission bits, so the check runs in a child switched to another user and
    // group; both folders are opened up so that user can reach them.
    fs::permissions(parent.path, fs::perms(0755));
    fs::permissions(keys.path, fs::perms(0755));
    const pid_t child = ::fork();
    if (child == 0) {
      int code = 1;
      if (::setgid(65534) == 0 && ::setuid(65534) == 0) {
        auto installation = platform::updater::installation_of(folder / "brindlemoss");
        auto status = platform::updater::check_replaceable(installation.value());
        // The child exits 0 only when check_replaceable fails with "cannot be replaced", 2 when it
        // does not, and 1 when switching user fails.
        code = !status && status.error().find("cannot be replaced") != std::string::npos ? 0 : 2;
      }
      ::_exit(code);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  // As the current user the same folder is replaceable, and checking leaves nothing beside it.
  EXPECT_TRUE(platform::updater::check_replaceable(
      platform::updater::installation_of(folder / "brindlemoss").value()));
  EXPECT_EQ(beside(), std::vector<std::string>{"install"});
}

}  // namespace
