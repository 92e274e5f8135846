/*
 * Tests the hand-over from a second program copy to the running one, and the private folder in
 * which they meet. encode_hand_over builds an 8-byte header of tag and length, each 4 bytes
 * little-endian, followed by the working folder and arguments joined with "|" and a closing NUL.
 * read_hand_over_frame judges a received prefix, decode_hand_over splits the text, and
 * without_repaired drops what invalid UTF-8 made unreliable. single_instance_folder returns
 * XDG_RUNTIME_DIR, or else a /tmp folder it creates or checks.
 */
#include "platform/single_instance.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

using platform::decode_hand_over;
using Args = std::vector<std::string>;

TEST(HandOver, MessageIsTagLengthTextAndNul) {
  const std::string m = platform::encode_hand_over("/home/a", {"/usr/bin/brindlemoss", "x.bm"});
  const std::string text = "/home/a|/usr/bin/brindlemoss|x.bm";
  // The text here is 33 bytes, so the message is 8 + 33 + 1 = 42 bytes.
  ASSERT_EQ(m.size(), 8 + text.size() + 1);
  EXPECT_EQ(m.substr(0, 4), std::string("\x06\x06\x00\x00", 4));  // 1542, little-endian
  // Reassembling the length byte by byte, low byte first, checks the wire order itself rather than
  // the host's. The length counts the NUL but not the header.
  const std::uint32_t length = static_cast<unsigned char>(m[4]) | static_cast<unsigned char>(m[5]) << 8 |
                               static_cast<unsigned char>(m[6]) << 16 | static_cast<unsigned char>(m[7]) << 24;
  EXPECT_EQ(length, text.size() + 1);
  EXPECT_EQ(m.substr(8), text + std::string(1, '\0'));
}

// The running copy's reading of what has arrived so far.
TEST(HandOver, FrameIsReadAsItArrives) {
  using Kind = platform::HandOverFrame::Kind;
  const std::string message = platform::encode_hand_over("/w", {"/p"});  // text "/w|/p" and NUL: 6 bytes
  // header yields only the 8-byte head, so a case can state any tag and length with no text behind
  // it.
  auto header = [](std::uint32_t tag, std::uint32_t length) {
    std::string h;
    for (const std::uint32_t v : {tag, length})
      for (int i = 0; i < 4; ++i) h += static_cast<char>((v >> (8 * i)) & 0xFF);
    return h;
  };
  // more is how many bytes the reader still wants: the rest of the header before it is whole (5
  // received gives 3), then the rest of the declared length (13 of 8 + 6 gives 1). A zero length
  // or one above kHandOverMaxLength is refused at once, and a foreign tag is reported without
  // waiting for its body.
  struct Case {
    const char* what;
    std::string received;
    Kind kind;
    std::size_t more;
  } cases[] = {
      {"nothing yet", "", Kind::kMore, 8},
      {"part of the header", message.substr(0, 5), Kind::kMore, 3},
      {"the header alone", message.substr(0, 8), Kind::kMore, 6},
      {"all but one byte", message.substr(0, 13), Kind::kMore, 1},
      {"the whole message", message, Kind::kText, 0},
      {"another tag, whatever follows", header(1543, 6), Kind::kOtherTag, 0},
      {"no text", header(platform::kHandOverTag, 0), Kind::kRefused, 0},
      {"the longest text", header(platform::kHandOverTag, platform::kHandOverMaxLength), Kind::kMore,
       platform::kHandOverMaxLength},
      {"longer than that", header(platform::kHandOverTag, platform::kHandOverMaxLength + 1), Kind::kRefused, 0},
  };
  for (const auto& c : cases) {
    const auto frame = platform::read_hand_over_frame(c.received);
    EXPECT_EQ(frame.kind, c.kind) << c.what;
    EXPECT_EQ(frame.more, c.more) << c.what;
  }
  // The text view still ends in the NUL; cutting at it is left to decode_hand_over.
  EXPECT_EQ(platform::read_hand_over_frame(message).text, std::string_view("/w|/p\0", 6));
}

TEST(HandOver, TextIsCutAtTheFirstNulCleanedAndSplitAtEveryBar) {
  // The first piece becomes working_folder and the rest args, empty pieces kept. A cut-short
  // sequence such as "\xE2\x82" becomes one U+FFFD, while each of the three bytes of an encoded
  // surrogate becomes its own.
  struct Case {
    const char* what;
    std::string text;
    std::string folder;
    Args args;
  } cases[] = {
      {"folder and arguments", std::string("/w|/p|a b.bm\0", 13), "/w", {"/p", "a b.bm"}},
      {"a bar inside an argument splits it", std::string("/w|/p|x|y\0", 10), "/w", {"/p", "x", "y"}},
      {"empty pieces stay", "|/p||", "", {"/p", "", ""}},
      {"no bar: only a folder", "/w", "/w", {}},
      {"empty text", "", "", {}},
      {"bytes after the first NUL are not read", std::string("/w|/p\0|z", 8), "/w", {"/p"}},
      {"invalid UTF-8 becomes U+FFFD", "/w|a\xFF" "b|\xE2\x82|\xC3\xA9", "/w", {"a\xEF\xBF\xBD" "b", "\xEF\xBF\xBD", "\xC3\xA9"}},
      {"a surrogate's encoding is invalid", "/w|\xED\xA0\x80", "/w", {"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}},
  };
  for (const auto& c : cases) {
    const auto got = decode_hand_over(c.text);
    EXPECT_EQ(got.working_folder, c.folder) << c.what;
    EXPECT_EQ(got.args, c.args) << c.what;
  }
}

// A repaired piece names another file than the second copy meant, or none:
// it never reaches the handler, whose arguments would become launch files.
TEST(HandOver, RepairedPiecesAreMarkedAndLeftOut) {
  // The UTF-8 encoding of U+FFFD, used to build input that already holds the character.
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    const char* what;
    std::string text;
    bool folder_repaired;
    std::vector<bool> arg_repaired;
    std::string folder;  // handed to the handler
    Args args;           // likewise
  } cases[] = {
      // clang-format off
      {"nothing to repair", "/w|/p|a.bm|\xC3\xA9.bm", false, {false, false, false},
       "/w", {"/p", "a.bm", "\xC3\xA9.bm"}},
      {"a repaired argument is left out", "/w|/p|caf\xE9.bm|b.bm", false, {false, true, false},
       "/w", {"/p", "b.bm"}},
      {"a real U+FFFD is no repair", "/w|/p|caf" + fffd + ".bm", false, {false, false},
       "/w", {"/p", "caf" + fffd + ".bm"}},
      {"a repaired folder becomes the empty text", "/d\xE9|/p|rel.bm|/abs.bm", true, {false, false, false},
       "", {"/p", "rel.bm", "/abs.bm"}},
      {"the program path stays, repaired", "/w|/opt/\xFF/p|a.bm", false, {true, false},
       "/w", {"/opt/" + fffd + "/p", "a.bm"}},
      {"a bar after a broken sequence still splits", "/w|/p|\xE2\x82|x", false, {false, true, false},
       "/w", {"/p", "x"}},
      // clang-format on
  };
  // The repair flags are kept apart from the text, so a U+FFFD present in the input is not taken
  // for a repair. without_repaired turns a repaired folder into "" and drops repaired arguments,
  // except the first, the program path.
  for (const auto& c : cases) {
    const auto decoded = decode_hand_over(c.text);
    EXPECT_EQ(decoded.folder_repaired, c.folder_repaired) << c.what;
    EXPECT_EQ(decoded.arg_repaired, c.arg_repaired) << c.what;
    const auto handed = platform::without_repaired(decoded);
    EXPECT_EQ(handed.working_folder, c.folder) << c.what;
    EXPECT_EQ(handed.args, c.args) << c.what;
  }
}

TEST(HandOver, DecodingUndoesEncodingForPlainArguments) {
  const Args args = {"/opt/brindlemoss/brindlemoss", "--flag", "../rel.bm", "/abs/\xC3\xA9.bm"};
  const std::string m = platform::encode_hand_over("/home/a b", args);
  // substr(8) skips the header; decoding stops at the NUL that ends the message.
  const auto got = decode_hand_over(m.substr(8));
  EXPECT_EQ(got.working_folder, "/home/a b");
  EXPECT_EQ(got.args, args);
}

// The fallback folder when XDG_RUNTIME_DIR is not set: /tmp/{identifier}-{uid},
// used only when it is a real, private folder of ours.
class SingleInstanceFolder : public ::testing::Test {
 protected:
  // Clearing XDG_RUNTIME_DIR forces the /tmp fallback, and saved_ holds its old value for
  // TearDown. The test name in id_ gives each test its own folder, and remove_all clears leftovers
  // from an earlier run.
  void SetUp() override {
    if (const char* v = std::getenv("XDG_RUNTIME_DIR")) saved_ = v;
    ::unsetenv("XDG_RUNTIME_DIR");
    id_ = "pn-unit-" + std::to_string(::getpid()) + "-" +
          ::testing::UnitTest::GetInstance()->current_test_info()->name();
    folder_ = std::filesystem::path("/tmp") / (id_ + "-" + std::to_string(::getuid()));
    std::filesystem::remove_all(folder_);
  }
  void TearDown() override {
    std::filesystem::remove_all(folder_);
    // The "-target" folder comes from the link case and lies beside folder_, not inside it.
    std::filesystem::remove_all(folder_.string() + "-target");
    if (saved_) ::setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
  }
  std::optional<std::string> saved_;
  std::string id_;
  std::filesystem::path folder_;
};

TEST_F(SingleInstanceFolder, IsMadePrivateWhenMissingAndKeptWhenOurs) {
  ASSERT_EQ(platform::single_instance_folder(id_), folder_);
  struct stat st {};
  ASSERT_EQ(::lstat(folder_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // Only the owner may read, write or enter the folder it made.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A second call finds the folder already there, ours and private, and returns it unchanged.
  EXPECT_EQ(platform::single_instance_folder(id_), folder_);
}

TEST_F(SingleInstanceFolder, IsRefusedWhenItIsALinkAFileOrOpenToOthers) {
  struct Case {
    const char* what;
    // Each captureless lambda becomes a plain function pointer and puts a different unacceptable
    // thing at folder_.
    void (*make)(const std::filesystem::path&);
  } cases[] = {
      {"a link to a folder",
       [](const std::filesystem::path& f) {
         std::filesystem::create_directory(f.string() + "-target");
         ::chmod((f.string() + "-target").c_str(), 0700);
         std::filesystem::create_directory_symlink(f.string() + "-target", f);
       }},
      {"a file", [](const std::filesystem::path& f) { std::ofstream(f) << "x"; }},
      {"a folder others may enter",
       [](const std::filesystem::path& f) {
         std::filesystem::create_directory(f);
         ::chmod(f.c_str(), 0755);
       }},
  };
  for (const auto& c : cases) {
    // Each case starts from an empty place, since the one before left something at folder_.
    std::filesystem::remove_all(folder_);
    c.make(folder_);
    EXPECT_FALSE(platform::single_instance_folder(id_).has_value()) << c.what;
  }
}

TEST_F(SingleInstanceFolder, TheRuntimeFolderWinsWhenSet) {
  ::setenv("XDG_RUNTIME_DIR", "/run/user/1234", 1);
  // The runtime folder is returned as it stands, with no identifier added.
  EXPECT_EQ(platform::single_instance_folder(id_), std::filesystem::path("/run/user/1234"));
  ::setenv("XDG_RUNTIME_DIR", "", 1);  // empty counts as not set
  // An empty value falls back to the same /tmp folder as an unset one.
  EXPECT_EQ(platform::single_instance_folder(id_), folder_);
}

}  // namespace
