// The updater's readers of what the feed sends: versions, the feed address's
// placeholders, the release description and the package it names.
#include "platform/updater_feed.hpp"

#include <gtest/gtest.h>

#include "platform/updater_version.hpp"

namespace {

using namespace platform::updater;

// Each row parses the feed's text with parse_release_version, which strips leading lower-case v's,
// and the current version with parse_version, then compares them. Rows also show that a numeric
// pre-release part too long for any integer type still outranks "100", and that
// 18446744073709551615 (the largest 64-bit unsigned value) parses while one more does not.
TEST(UpdaterVersion, ParseAndOrder) {
  struct Case {
    const char* release;  // as a feed writes it
    const char* current;
    // 1, 0 and -1 say whether the release is newer than, equal to or older than the current
    // version.
    int order;  // release <=> current; 2: the release is not a version
  } cases[] = {
      {"1.2.0", "0.4.0", 1},
      {"v1.2.0", "1.2.0", 0},
      {"vvv0.4.1", "0.4.0", 1},
      {"0.4.0", "0.4.0", 0},
      {"0.3.9", "0.4.0", -1},
      {"0.4.0-rc.1", "0.4.0", -1},
      {"0.4.1-rc.1", "0.4.0", 1},
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
      {"1.0.0-beta.2", "1.0.0-beta.11", -1},
      {"1.0.0-rc.1", "1.0.0-beta.11", 1},
      {"1.0.0-99999999999999999999999", "1.0.0-100", 1},
      {"0.4.0+build.7", "0.4.0", 0},  // build metadata never makes a version newer
      {"0.10.0", "0.9.0", 1},
      {"18446744073709551615.0.0", "0.4.0", 1},
      {"V1.2.0", "0.4.0", 2},  // only lower-case v's are removed
      {"18446744073709551616.0.0", "0.4.0", 2},
      {"1.2", "0.4.0", 2},
      {"1.2.0.0", "0.4.0", 2},
      {"01.2.0", "0.4.0", 2},
      {"1.2.0-01", "0.4.0", 2},
      {"1.2.0-", "0.4.0", 2},
      {"1.2.0-a..b", "0.4.0", 2},
      {"1.2.0+", "0.4.0", 2},
      {"1.2.0+a_b", "0.4.0", 2},
      {" 1.2.0", "0.4.0", 2},
      {"1.2.0 ", "0.4.0", 2},
      {"latest", "0.4.0", 2},
      {"", "0.4.0", 2},
  };
  for (const auto& c : cases) {
    const auto release = parse_release_version(c.release);
    const auto current = parse_version(c.current);
    ASSERT_TRUE(current) << c.current;
    // Rows marked 2 only check that parsing fails; there is nothing to compare.
    if (c.order == 2) {
      EXPECT_FALSE(release) << c.release;
      continue;
    }
    ASSERT_TRUE(release) << c.release;
    const auto order = compare_versions(*release, *current);
    // compare_versions may return any negative or positive value, so its sign is normalised to -1,
    // 0 or 1 before the check.
    EXPECT_EQ(order < 0 ? -1 : order > 0 ? 1 : 0, c.order) << c.release << " vs " << c.current;
  }
  // The stored text drops only the leading v's, keeping the pre-release and build parts.
  EXPECT_EQ(parse_release_version("vv2.0.0-rc.1+x")->text, "2.0.0-rc.1+x");
}

// The four values fill {{current_version}}, {{target}}, {{arch}} and {{bundle_type}}, in that
// constructor order. Only upper-case %7B/%7D escapes are read as encoded braces.
TEST(UpdaterFeed, Placeholders) {
  const FeedValues values{"0.4.0", "linux", "x86_64", "tar"};
  struct Case {
    const char* address;
    const char* filled;
  } cases[] = {
      {"https://u.example/{{target}}/{{arch}}/{{current_version}}", "https://u.example/linux/x86_64/0.4.0"},
      {"https://u.example/feed?v={{current_version}}&b={{bundle_type}}",
       "https://u.example/feed?v=0.4.0&b=tar"},
      {"https://u.example/%7B%7Btarget%7D%7D-%7B%7Barch%7D%7D?k=%7B%7Bbundle_type%7D%7D",
       "https://u.example/linux-x86_64?k=tar"},
      {"https://u.example/%7B%7Bcurrent_version%7D%7D/{{current_version}}", "https://u.example/0.4.0/0.4.0"},
      // Lower-case escapes and half-encoded forms are not placeholders.
      {"https://u.example/%7b%7btarget%7d%7d", "https://u.example/%7b%7btarget%7d%7d"},
      {"https://u.example/%7B%7Btarget}}", "https://u.example/%7B%7Btarget}}"},
      {"https://u.example/{{TARGET}}/{{ target }}", "https://u.example/{{TARGET}}/{{ target }}"},
      // The encoded forms go first, so an escape around a plain placeholder
      // is not read as one; each form is replaced in the table's order.
      {"https://u.example/%7B%7B{{target}}%7D%7D", "https://u.example/%7B%7Blinux%7D%7D"},
      {"https://u.example/{{%7B%7Barch%7D%7D}}", "https://u.example/{{x86_64}}"},
      {"https://u.example/{{{{target}}}}", "https://u.example/{{linux}}"},
  };
  // For example, in "{{{{target}}}}" only the inner {{target}} is replaced, giving "{{linux}}";
  // the result is not scanned again.
  for (const auto& c : cases) EXPECT_EQ(fill_placeholders(c.address, values), c.filled) << c.address;
  // Keys run from most to least specific: target-arch-bundle, then target-arch.
  EXPECT_EQ(platform_keys(values), (std::vector<std::string>{"linux-x86_64-tar", "linux-x86_64"}));
}

// Only the text before filling is checked here: a placeholder in the path or query is allowed, one
// in the host is not, and a port above 65535 or an empty host with a port is refused.
TEST(UpdaterFeed, AbsoluteAddresses) {
  struct Case {
    const char* address;
    bool valid;
  } cases[] = {
      {"https://u.example/feed.json", true},
      {"https://127.0.0.1:8443/{{target}}?v={{current_version}}", true},
      {"https://[::1]:8443/x", true},
      {"https://", false},
      {"https:///path", true},  // as in a browser: the host is "path"
      {"https://:443/x", false},
      {"https://u.example:99999/", false},
      {"https://[::1/x", false},
      {"https://u example/", false},
      {"https://{{target}}.example/", false},
      {"feed.json", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_absolute_address(c.address), c.valid) << c.address;
}

// The rows require a real calendar date (2024-02-29 is valid, 2023-02-29 and 2024-04-31 are not)
// and allow second 60 and lower-case t and z. They reject hour 24, a space separator, a missing
// offset, a fraction without digits and an offset without its colon.
TEST(UpdaterFeed, Rfc3339) {
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {
      {"2024-02-29T12:00:00Z", true},
      {"2024-02-29t12:00:00z", true},
      {"2023-12-31T23:59:60Z", true},
      {"2024-05-01T08:30:00.123+02:00", true},
      {"2024-05-01T08:30:00-11:30", true},
      {"2023-02-29T12:00:00Z", false},
      {"2024-13-01T00:00:00Z", false},
      {"2024-04-31T00:00:00Z", false},
      {"2024-05-01T24:00:00Z", false},
      {"2024-05-01 08:30:00Z", false},
      {"2024-05-01T08:30:00", false},
      {"2024-05-01T08:30:00.Z", false},
      {"2024-05-01T08:30:00+0200", false},
      {"2024-05-01", false},
      {"yesterday", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_rfc3339(c.text), c.valid) << c.text;
}

// A feed with many platforms reads in time in proportion to its size (the
// ordinary time limit of the test is the check); a member named twice at
// its very end is still found.
TEST(UpdaterFeed, AHundredThousandPlatformsReadInProportion) {
  // Each of the 100000 entries is named "os<i>-x86_64", has its own url and a signature, and ends
  // with a comma, so the next member can follow.
  std::string platforms;
  for (int i = 0; i < 100000; ++i)
    platforms += "\"os" + std::to_string(i) + "-x86_64\":{\"url\":\"https://p/" + std::to_string(i) +
                 "\",\"signature\":\"s\"},";
  // `head` leaves the platforms object open, so each ending below closes it and the root with
  // "}}}".
  const std::string head = R"({"version":"1.0.0","platforms":{)" + platforms;
  const auto release = read_release(head + R"("linux-x86_64":{"url":"https://l","signature":"s"}}})");
  ASSERT_TRUE(release) << release.error();
  ASSERT_TRUE(release->platforms);
  // 100000 generated entries plus the linux one appended last.
  EXPECT_EQ(release->platforms->size(), 100001u);
  // A single key is enough to find the entry placed after all the generated ones.
  EXPECT_EQ(package_of(release.value(), {"linux-x86_64"})->url, "https://l");

  // The same large head, but the last entry names "url" twice, so reading must fail even when the
  // repeat comes at the very end.
  const auto twice = read_release(head + R"("last":{"url":"u","url":"u","signature":"s"}}})");
  ASSERT_FALSE(twice);
  // The error text is compared whole, not as a substring as in the tests below.
  EXPECT_EQ(twice.error(), "the release description is an object names a member twice");
}

TEST(UpdaterFeed, ReleaseDescriptions) {
  // The order package_of tries them in: the key with the bundle type first.
  const std::vector<std::string> keys = {"linux-x86_64-tar", "linux-x86_64"};
  struct Case {
    const char* what;
    const char* body;
    // With platforms present, the top-level url is not a fallback: the "only another system's
    // keys" row has top-level url and signature yet expects no package, while platforms:null falls
    // back to the top level.
    const char* url;    // the package chosen; null: package_of fails
    const char* error;  // read_release fails with a text containing this; null: it reads
  } cases[] = {
      {"the full key",
       R"({"version":"1.0.0","platforms":{"linux-x86_64-tar":{"url":"https://a","signature":"s"},
                                                         "linux-x86_64":{"url":"https://b","signature":"s"}}})",
       "https://a", nullptr},
      {"only the short key",
       R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"https://b","signature":"s"}}})", "https://b",
       nullptr},
      {"only another system's keys",
       R"({"version":"1.0.0","platforms":{"windows-x86_64":{"url":"https://w","signature":"s"}},"url":"https://top","signature":"s"})",
       nullptr, nullptr},
      {"no platforms: the top level", R"({"version":"1.0.0","url":"https://top","signature":"s"})",
       "https://top", nullptr},
      {"no platforms, no url", R"({"version":"1.0.0","signature":"s"})", nullptr, nullptr},
      {"no platforms, no signature", R"({"version":"1.0.0","url":"https://top"})", nullptr, nullptr},
      {"the version under `name`", R"({"name":"v1.0.0","url":"https://top","signature":"s","extra":[1]})",
       "https://top", nullptr},
      {"notes and date",
       R"({"version":"1.0.0","notes":"n","pub_date":"2024-05-01T08:30:00Z","url":"u","signature":"s"})", "u",
       nullptr},
      {"null optional members",
       R"({"version":"1.0.0","notes":null,"pub_date":null,"platforms":null,"url":"u","signature":"s"})", "u",
       nullptr},
      {"a bad pub_date", R"({"version":"1.0.0","pub_date":"2024-05-01","url":"u","signature":"s"})", nullptr,
       "`pub_date`"},
      {"no version", R"({"url":"u","signature":"s"})", nullptr, "no `version`"},
      {"version and name", R"({"version":"1.0.0","name":"1.0.0"})", nullptr, "twice"},
      {"not semantic", R"({"version":"1.0"})", nullptr, "not a semantic version"},
      {"a number", R"({"version":1})", nullptr, "not a string"},
      {"notes not text", R"({"version":"1.0.0","notes":5})", nullptr, "`notes`"},
      {"an entry without a signature", R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"u"}}})",
       nullptr, "`signature`"},
      {"platforms not an object", R"({"version":"1.0.0","platforms":[]})", nullptr, "`platforms`"},
      {"a member twice", R"({"version":"1.0.0","url":"a","url":"b","signature":"s"})", nullptr, "twice"},
      {"an array", R"([{"version":"1.0.0"}])", nullptr, "not an object"},
      {"not JSON", "<html>", nullptr, "not valid JSON"},
      {"empty", "", nullptr, "not valid JSON"},
  };
  for (const auto& c : cases) {
    const auto release = read_release(c.body);
    if (c.error) {
      ASSERT_FALSE(release) << c.what;
      // Error rows only need the expected words somewhere in the error text.
      EXPECT_NE(release.error().find(c.error), std::string::npos) << c.what << ": " << release.error();
      continue;
    }
    ASSERT_TRUE(release) << c.what << ": " << release.error();
    // package_of runs only on descriptions that were read successfully.
    const auto package = package_of(release.value(), keys);
    if (c.url) {
      ASSERT_TRUE(package) << c.what << ": " << package.error();
      EXPECT_EQ(package->url, c.url) << c.what;
    } else {
      EXPECT_FALSE(package) << c.what;
    }
  }
  // With no matching key, the error lists every key tried, in order and in backticks.
  const auto other = package_of(
      read_release(R"({"version":"1.0.0","platforms":{"darwin-aarch64":{"url":"u","signature":"s"}}})")
          .value(),
      keys);
  ASSERT_FALSE(other);
  EXPECT_NE(other.error().find("`linux-x86_64-tar`, `linux-x86_64`"), std::string::npos) << other.error();
}

}  // namespace
