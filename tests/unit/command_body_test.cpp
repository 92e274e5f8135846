/*
 * Tests parse_command_body, which reads a command's text body as exactly one JSON value or gives a
 * short error. It allows white space around the value and a leading byte-order mark. It refuses a
 * second value, invalid or overlong UTF-8, lone surrogates and raw control characters in strings.
 * It also refuses nesting past kMaxBodyDepth, with a set message, and numbers too large for a
 * double, with a message about number overflow.
 */
#include "platform/command_body.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using nlohmann::json;
using platform::kMaxBodyDepth;
using platform::parse_command_body;

// Builds levels nested arrays, or levels objects each wrapping 0 in member a, so a test can reach
// an exact depth.
std::string arrays(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }
std::string objects(std::size_t levels) {
  std::string text;
  for (std::size_t i = 0; i < levels; ++i) text += "{\"a\":";
  return text + "0" + std::string(levels, '}');
}

TEST(CommandBody, ParsesOneValue) {
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {R"({"path":"/a","n":[1,2.5,-3,true,null]})", true},
      {" \t\r\n{} \n", true},
      {"5", true},
      {"\xEF\xBB\xBF{}", true},  // the engine's own fetch never sends one; the parser passes over it
      {"{} {}", false},
      {"{bad", false},
      {"", false},
      {R"({"a":1,})", false},
      {R"({"a":"\ud800"})", false},     // a lone surrogate
      {"{\"a\":\"\xFF\"}", false},      // not UTF-8
      {"{\"a\":\"\xC0\xAF\"}", false},  // overlong
      {"{\"a\":\"\x01\"}", false},      // a control character in a string
  };
  for (const auto& c : cases) EXPECT_EQ(parse_command_body(c.text).ok(), c.ok) << c.text;
  EXPECT_EQ(parse_command_body(R"({"a":{"b":[1,"x"]}})").value(), json::parse(R"({"a":{"b":[1,"x"]}})"));
}

TEST(CommandBody, NestingUpToTheLimit) {
  for (const auto& make : {arrays, objects}) {
    EXPECT_TRUE(parse_command_body(make(kMaxBodyDepth)).ok());
    for (std::size_t levels : {kMaxBodyDepth + 1, std::size_t{400000}}) {
      // Wrapping levels-1 levels in one more object makes the total exactly levels, so
      // kMaxBodyDepth+1 is the first depth that must be refused.
      auto deep = parse_command_body("{\"x\":" + make(levels - 1) + "}");
      ASSERT_FALSE(deep.ok()) << levels;
      EXPECT_EQ(deep.error(), "arrays and objects nested more than 512 levels deep");
    }
  }
  // Deep nesting side by side is no deeper.
  std::string wide = "[";
  // 1000 siblings, each kMaxBodyDepth-1 deep, inside one array reach exactly kMaxBodyDepth,
  // because depth is counted along a single path and not summed across siblings.
  for (int i = 0; i < 1000; ++i) wide += (i ? "," : "") + arrays(kMaxBodyDepth - 1);
  EXPECT_TRUE(parse_command_body(wide + "]").ok());
}

TEST(CommandBody, NumbersAJsonDoubleCannotHold) {
  const std::string digits(10000, '1');
  for (const std::string& text : {digits, "-" + digits, "1e" + digits, "1." + digits + "e309"}) {
    auto parsed = parse_command_body(R"({"id":)" + text + "}");
    ASSERT_FALSE(parsed.ok()) << text.substr(0, 20);
    EXPECT_NE(parsed.error().find("number overflow"), std::string::npos) << parsed.error();
  }
  // Rounded or gone to 0, but a number.
  EXPECT_EQ(parse_command_body("1." + digits).value(), json(1.1111111111111112));
  EXPECT_EQ(parse_command_body("0." + std::string(9999, '0') + "1").value(), json(0.0));
  EXPECT_TRUE(parse_command_body("18446744073709551616").value().is_number_float());  // 2^64
}

TEST(CommandBody, ReasonsNeverEchoTheBody) {
  const std::string big(1000000, '7');
  // Each body is about a million bytes, yet the error message must stay within 310 characters.
  for (const std::string& text : {"1" + big, "\"" + big, "[" + big + "x", "\"" + big + "\xFF\""}) {
    auto parsed = parse_command_body(text);
    ASSERT_FALSE(parsed.ok());
    EXPECT_LE(parsed.error().size(), 310u) << parsed.error().substr(0, 100);
  }
}

}  // namespace
