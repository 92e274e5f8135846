#include <gtest/gtest.h>

#include "updates/updates.hpp"

namespace {

using updates::UpdateConfig;
using updates::Updates;

TEST(UpdateConfigRead, Forms) {
  using nlohmann::json;
  auto object =
      updates::read_update_config(json::parse(R"({"pubkey":"k","other":1,"endpoint":"https://f"})"));
  ASSERT_TRUE(object.ok()) << object.error();
  ASSERT_TRUE(object->has_value());
  EXPECT_EQ((*object)->endpoint, "https://f");
  EXPECT_EQ((*object)->pubkey, "k");
  // auto_ is false when the object leaves it out; the unknown key "other" is ignored.
  EXPECT_FALSE((*object)->auto_);

  // The array form is positional: endpoint, key, then auto.
  auto array = updates::read_update_config(json::parse(R"(["https://f","k",true])"));
  ASSERT_TRUE(array.ok()) << array.error();
  EXPECT_TRUE((*array)->auto_);

  // null means there is no updates member: the read succeeds with an empty optional rather than
  // failing.
  auto none = updates::read_update_config(json(nullptr));
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());

  // The second argument lists the JSON pointers seen more than once; "/endpoint" is a record
  // field, so the whole read fails.
  auto twice = updates::read_update_config(json::parse(R"({"endpoint":"a"})"), {"/endpoint"});
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(twice.error(), "duplicate field `endpoint`");
  // A duplicate deeper down, or of an unknown key, is not the record's.
  EXPECT_TRUE(updates::read_update_config(json::parse(R"({"x":{}})"), {"/x", "/x/y"}).ok());

  auto number = updates::read_update_config(json(3));
  ASSERT_FALSE(number.ok());
  EXPECT_EQ(number.error(), "invalid type: integer `3`, expected struct UpdateConfig");
  // A null endpoint is refused, unlike a null record.
  EXPECT_FALSE(updates::read_update_config(json::parse(R"({"endpoint":null})")).ok());
}

TEST(UpdateFeed, Rule) {
  struct Case {
    const char* what;
    std::string endpoint;
    std::string pubkey;
    bool feed;
  } cases[] = {
      {"https and a key", "https://updates.example/{{target}}", "RWQ key", true},
      {"key with spaces around", "https://u", "  key\n", true},
      {"scheme in capitals", "HTTPS://u", "key", false},
      {"mixed case", "Https://u", "key", false},
      {"plain http", "http://u", "key", false},
      {"prefix only", "https://", "key", true},
      {"shorter than the prefix", "https:/", "key", false},
      {"empty key", "https://u", "", false},
      {"spaces only", "https://u", "   ", false},
      {"ASCII white space", "https://u", " \t\n\v\f\r", false},
      {"no-break space", "https://u", "\xC2\xA0", false},
      {"next line", "https://u", "\xC2\x85", false},
      {"em space and ideographic space", "https://u", "\xE2\x80\x83\xE3\x80\x80", false},
      {"line and paragraph separators", "https://u", "\xE2\x80\xA8\xE2\x80\xA9 ", false},
      {"zero width no-break space is not white space", "https://u", "\xEF\xBB\xBF", true},
      {"zero width space is not white space", "https://u", "\xE2\x80\x8B", true},
  };
  for (const auto& c : cases) {
    const auto feed = updates::usable_feed(UpdateConfig{c.endpoint, c.pubkey, true});
    EXPECT_EQ(feed.has_value(), c.feed) << c.what;
    if (c.feed) {
      EXPECT_EQ(*feed, c.endpoint) << c.what;
    }
  }
  EXPECT_FALSE(updates::usable_feed(std::nullopt).has_value());
}

TEST(UpdatesRecord, EffectiveAuto) {
  // Spaces around the key do not spoil the feed, so this config has one; "http" makes the other
  // config feedless.
  const UpdateConfig with_feed{"https://u", " key ", true};
  const UpdateConfig no_feed{"http://u", "key", true};
  struct Case {
    const char* what;
    std::optional<UpdateConfig> config;
    std::optional<bool> prefs;
    bool effective;
  } cases[] = {
      {"build default", with_feed, std::nullopt, true},
      {"choice off outranks the default", with_feed, false, false},
      {"no feed: never", no_feed, true, false},
      {"no updates member", std::nullopt, true, false},
  };
  for (const auto& c : cases) {
    Updates record(c.config, std::nullopt, c.prefs);
    EXPECT_EQ(record.effective_auto(), c.effective) << c.what;
  }

  // The record keeps the key exactly as configured.
  Updates record(with_feed, std::filesystem::path("/cfg/updates.json"), std::nullopt);
  EXPECT_EQ(record.pubkey, " key ");  // untrimmed
  // with_prefs hands out the stored choice for change; setting it to false overrides the true
  // default.
  record.with_prefs([](std::optional<bool>& choice) { choice = false; });
  EXPECT_FALSE(record.effective_auto());

  Updates without(std::nullopt, std::nullopt, std::nullopt);
  EXPECT_FALSE(without.feed.has_value());
  EXPECT_FALSE(without.default_auto);
}

// Only a single top-level object counts, with a boolean "auto" given once; repeated other keys are
// tolerated, while text after the value, leading extra bytes, a wrong type and empty text all give
// no choice.
TEST(UpdatePrefs, Read) {
  struct Case {
    std::string text;
    std::optional<bool> prefs;
  } cases[] = {
      {R"({"auto":true})", true},
      {R"({"auto":false})", false},
      {R"( {"other":[1],"auto":false} )", false},
      {R"({"x":1,"x":2,"auto":true})", true},
      {R"({"auto":null})", std::nullopt},
      {R"({})", std::nullopt},
      {R"({"auto":"true"})", std::nullopt},
      {R"({"auto":1})", std::nullopt},
      {R"({"auto":true,"auto":true})", std::nullopt},
      {R"([true])", std::nullopt},
      {R"(true)", std::nullopt},
      {R"({"auto":true} x)", std::nullopt},
      {"\xEF\xBB\xBF{\"auto\":true}", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(updates::read_update_prefs(c.text), c.prefs) << c.text;
}

}  // namespace
