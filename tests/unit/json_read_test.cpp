#include "common/json_read.hpp"

#include <gtest/gtest.h>

namespace {

using namespace common::json;

TEST(JsonRead, StrictParse) {
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {R"({"a":1})", true},
      {" \t\r\n[1,2] \n", true},
      {R"({"a":1,"a":1})", false},            // twice, even with the same value
      {R"({"x":{"a":1,"a":2}})", false},      // nested
      {R"({"x":[{"":1,"":2}]})", false},      // the empty name twice
      {R"([{"a":1},{"a":2}])", true},         // one each in two objects
      {"\xEF\xBB\xBF{}", false},              // byte-order mark
      {"{} x", false},                        // trailing text
      {R"({"a":1,})", false},                 // trailing comma
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_strict(c.text).ok(), c.ok) << c.text;
}

// Objects with many members that are objects themselves, at the top and
// further down, in an array too: each reads in time in proportion to its
// length (the ordinary time limit of the test is the check), and a name
// given twice at the very end is still the one reported.
TEST(JsonRead, StrictParseOfManyMembersAtManyLevels) {
  std::string members;
  for (int i = 0; i < 100000; ++i) members += "\"m" + std::to_string(i) + "\":{},";
  std::string elements;
  for (int i = 0; i < 100000; ++i) elements += "{},";
  const struct {
    std::string head, tail;
  } shapes[] = {
      {"{" + members, "}"},
      {R"({"a":{"b":[{"c":{)" + members, "}}]}}"},
      {R"({"list":[)" + elements + "{", "}]}"},
  };
  for (const auto& shape : shapes) {
    const auto twice = parse_strict(shape.head + R"("last":1,"last":2)" + shape.tail);
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error(), "duplicate field `last`");
  }
  EXPECT_EQ(parse_strict(R"({"a":{"x":1,"x":2},"b":1,"b":2})").error(), "duplicate field `x`");  // the first met
  EXPECT_EQ(parse_strict(R"({"a":1,"a":2} x)").error(), "invalid JSON");  // malformed before duplicate
}

TEST(JsonRead, DuplicateMembersArePointedAt) {
  EXPECT_EQ(duplicate_members(R"({"opts":{"title":"a","title":"b"}})"), std::vector<std::string>{"/opts/title"});
  EXPECT_EQ(duplicate_members(R"({"opts":{"filters":[{"name":"x"},{"name":"a","name":"b"}]}})"),
            std::vector<std::string>{"/opts/filters/1/name"});
  EXPECT_EQ(duplicate_members(R"({"a":[1,[2,{"k/~":1,"k/~":2}]],"a":0})"),
            (std::vector<std::string>{"/a/1/1/k~1~0", "/a"}));
  EXPECT_TRUE(duplicate_members(R"({"a":1,"b":{"a":2}})").empty());
  EXPECT_TRUE(duplicate_members("{broken").empty());
  // Each pointer once, however often its member repeats.
  EXPECT_EQ(duplicate_members(R"({"t":1,"t":2,"t":3,"u":[{"v":1,"v":1,"v":1}],"t":4})"),
            (std::vector<std::string>{"/t", "/u/0/v"}));
}

// The list stays in proportion to the text: a pointer longer than any record
// member's is left out, so a long name above many duplicates, or a duplicate
// at every level of a deep nesting, cannot make it grow with the square of
// the text.
TEST(JsonRead, DuplicatePointersAreBounded) {
  std::string twice;
  for (int i = 0; i < 20000; ++i) twice += (i ? "," : "") + ("\"k" + std::to_string(i) + "\":0,") + "\"k" +
                                           std::to_string(i) + "\":0";
  const std::string long_name(200000, 'n');
  EXPECT_TRUE(duplicate_members("{\"" + long_name + "\":{" + twice + "}}").empty());
  EXPECT_EQ(duplicate_members("{\"s\":{" + twice + "}}").size(), 20000u);

  std::string deep;
  for (std::size_t i = 0; i < platform::json_text::kMaxDepth; ++i) deep += R"({"a":0,"a":)";
  deep += "0" + std::string(platform::json_text::kMaxDepth, '}');
  const auto found = duplicate_members(deep);
  ASSERT_EQ(found.size(), kLongestDuplicate / 2);
  for (const auto& pointer : found) EXPECT_LE(pointer.size(), kLongestDuplicate);
  EXPECT_EQ(found[2], "/a/a/a");

  const std::string name(kLongestDuplicate - 1, 'x');
  EXPECT_EQ(duplicate_members("{\"" + name + "\":1,\"" + name + "\":2}"), std::vector<std::string>{"/" + name});
  EXPECT_TRUE(duplicate_members("{\"" + name + "x\":1,\"" + name + "x\":2}").empty());
}

// The walk for duplicates goes no deeper than the parse: a text nested past
// the bound is not read below it (a file of nothing but "[" costs its first
// levels only), and reads as malformed.
TEST(JsonRead, DuplicateWalkStopsAtTheNestingBound) {
  using platform::json_text::find_duplicates;
  using platform::json_text::kMaxDepth;
  // `inner` (an array or object) as the innermost of `levels` nested levels.
  const auto nested = [](std::size_t levels, const std::string& inner) {
    return std::string(levels - 1, '[') + inner + std::string(levels - 1, ']');
  };
  const auto depths_of_duplicates = [&](const std::string& text) {
    std::vector<std::size_t> depths;
    const bool read = find_duplicates(text, [&](const auto& d) {
      depths.push_back(d.depth);
      return true;
    });
    return std::make_pair(read, depths);
  };
  const std::string twice = R"({"a":1,"a":2})";
  EXPECT_EQ(depths_of_duplicates(nested(kMaxDepth, twice)), std::make_pair(true, std::vector<std::size_t>{kMaxDepth}));
  EXPECT_EQ(depths_of_duplicates(nested(kMaxDepth + 1, twice)), std::make_pair(false, std::vector<std::size_t>{}));
  EXPECT_FALSE(platform::json_text::has_duplicate_at(nested(kMaxDepth + 1, twice), kMaxDepth + 1));
  EXPECT_TRUE(find_duplicates(nested(kMaxDepth, "[0]"), [](const auto&) { return true; }));
  // Only opening brackets, far more than the bound: refused at the bound.
  const std::string opened(16 * 1024 * 1024, '[');
  EXPECT_FALSE(find_duplicates(opened, [](const auto&) { return true; }));
  EXPECT_FALSE(parse_strict(opened).ok());
}

TEST(JsonRead, TypeMessages) {
  EXPECT_EQ(type_error(json("x"), "struct ShellConfig"), R"(invalid type: string "x", expected struct ShellConfig)");
  EXPECT_EQ(type_error(json(5), "a boolean"), "invalid type: integer `5`, expected a boolean");
  EXPECT_EQ(type_error(json(-5), "a boolean"), "invalid type: integer `-5`, expected a boolean");
  EXPECT_EQ(type_error(json(1.5), "u64"), "invalid type: floating point `1.5`, expected u64");
  EXPECT_EQ(type_error(json(true), "a string"), "invalid type: boolean `true`, expected a string");
  EXPECT_EQ(type_error(json(nullptr), "a string"), "invalid type: null, expected a string");
  EXPECT_EQ(type_error(json::array(), "a string"), "invalid type: sequence, expected a string");
  EXPECT_EQ(type_error(json::object(), "a string"), "invalid type: map, expected a string");
}

}  // namespace
