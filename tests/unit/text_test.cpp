/*
 * Table-driven checks of the text helpers: UTF-8 validation, lossy conversion that puts the
 * replacement character in place of bad bytes, and percent decoding, which gives no value when an
 * escape is malformed.
 */
#include "platform/text.hpp"

#include <gtest/gtest.h>

namespace {

using platform::text::is_valid_utf8;
using platform::text::percent_decode;
using platform::text::utf8_lossy;

TEST(Text, Utf8Validity) {
  struct Case {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain", true},
      {"\xC3\xA9", true},           // é
      {"\xF0\x9F\x98\x80", true},   // emoji
      {"\xC3", false},              // truncated
      {"\xC0\xAF", false},          // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xFF", false},
  };
  // The failing row's bytes are streamed into the message, so a failure shows which row it was.
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
}

TEST(Text, LossyReplacesEachMaximalBadSubpart) {
  const std::string fffd = "\xEF\xBF\xBD";
  // The literal is split so that the b is not read as part of the \xFF hex escape.
  EXPECT_EQ(utf8_lossy("a\xFF" "b"), "a" + fffd + "b");
  EXPECT_EQ(utf8_lossy("\xC3\xA9"), "\xC3\xA9");
  EXPECT_EQ(utf8_lossy("\xE2\x82"), fffd);            // a truncated sequence is one
  EXPECT_EQ(utf8_lossy("\xE2\x82" "A"), fffd + "A");
  EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), fffd + fffd + fffd);  // a surrogate: each byte
}

TEST(Text, PercentDecode) {
  struct Case {
    std::string in;
    // An empty optional means the decode must fail; the "%00" row is built with std::string(1,
    // '\0') because a literal would stop at the NUL.
    std::optional<std::string> out;
  } cases[] = {
      {"a%20b", "a b"}, {"%2f%2F", "//"}, {"a+b", "a+b"}, {"%", std::nullopt},
      {"%4", std::nullopt}, {"%zz", std::nullopt}, {"x%4g", std::nullopt}, {"%00", std::string(1, '\0')},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
}

}  // namespace
