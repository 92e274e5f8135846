// The token store against the real Secret Service, checked with secret-tool.
// SecretStore_real runs inside `secret-service.sh real` (an unlocked
// gnome-keyring), SecretStore_none inside `secret-service.sh none` (a bus on
// which no Secret Service can start).
#include "account/token_store.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "build_config.hpp"
#include "platform/credentials.hpp"

namespace {

// kHost is the value every item is stored under as its "username" attribute, and kPrefix is the
// start the tests give every token they expect to be accepted, built as kPrefix plus a suffix.
const std::string kHost = build_config::account_host;
const std::string kPrefix = build_config::token_prefix;

// The exit code of a shell command, or -1 when popen failed or the command did not exit normally,
// together with its standard output and standard error run together.
struct Run {
  int code;
  std::string out;
};

// A shell command (test constants only) with optional standard input.
Run shell(const std::string& command, const std::string& input = "") {
  // printf %s writes the input without adding a newline, so secret-tool receives exactly that text
  // as the secret; a command with no input runs unchanged.
  const std::string line = input.empty() ? command : "printf %s '" + input + "' | " + command;
  // Folding standard error into the captured text puts secret-tool's messages into assertion
  // output when a command fails.
  FILE* pipe = popen((line + " 2>&1").c_str(), "r");
  if (!pipe) return {-1, "popen failed"};
  std::string out;
  char buffer[4096];
  // Reads until fread returns 0 and appends only the bytes read each time, so output of any length
  // is kept whole.
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int status = pclose(pipe);
  // A command ended by a signal reports -1 instead of an exit code, so the caller can tell it
  // apart from a normal exit status.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// Every item with the two attributes, as secret-tool shows them: the
// "label", "secret" and "attribute.*" lines of each.
std::vector<std::map<std::string, std::string>> items(const std::string& app_id) {
  // The search matches on both the service and the username attribute. --all lists every matching
  // item rather than the first, and --unlock asks for a locked collection to be opened.
  Run r = shell("secret-tool search --all --unlock service '" + app_id + "' username '" + kHost + "'");
  std::vector<std::map<std::string, std::string>> found;
  std::size_t start = 0;
  while (start < r.out.size()) {
    std::size_t end = r.out.find('\n', start);
    if (end == std::string::npos) end = r.out.size();
    const std::string line = r.out.substr(start, end - start);
    start = end + 1;
    // secret-tool starts each item with a line in square brackets. That line opens a new map, and
    // the "key = value" lines after it fill that map.
    if (!line.empty() && line[0] == '[') {
      found.emplace_back();
      continue;
    }
    const auto eq = line.find(" = ");
    // Splits at the first " = ", so "attribute.service = app.test.X" gives the key
    // "attribute.service" and the value "app.test.X". Lines before the first bracket line are
    // dropped because no map exists yet.
    if (eq != std::string::npos && !found.empty()) found.back()[line.substr(0, eq)] = line.substr(eq + 3);
  }
  return found;
}

// Writes an item the way another program would, labelled "other", under the same two attributes.
// extra adds further attribute pairs, which shows that the store code matches items by the two
// attributes alone.
void tool_store(const std::string& app_id, const std::string& secret, const std::string& extra = "") {
  Run r = shell("secret-tool store --label=other service '" + app_id + "' username '" + kHost + "' " + extra,
                secret);
  // An ASSERT inside a void helper returns only from the helper, so the calling test carries on
  // after a failed store.
  ASSERT_EQ(r.code, 0) << r.out;
}

class SecretStore_real : public ::testing::Test {
 protected:
  // Naming the service after the current test keeps the items of different tests apart in the one
  // keyring. The fixture removes nothing afterwards.
  void SetUp() override {
    // A service name of its own for each test.
    app_id = std::string("app.test.") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  std::shared_ptr<platform::CredentialStore> store = platform::make_system_credential_store();
  std::string app_id;
};

TEST_F(SecretStore_real, FindsATokenAnotherProgramStored) {
  // The extra attribute on the item does not stop load_token from finding it by service and
  // username.
  tool_store(app_id, kPrefix + "fromtool", "application rust-keyring");
  EXPECT_EQ(account::load_token(*store, app_id).value_or("none"), kPrefix + "fromtool");
}

TEST_F(SecretStore_real, StoresOneItemWithTheTwoAttributesAndTheLabel) {
  const auto entry = account::credential_entry(*store, app_id);
  ASSERT_TRUE(account::store_token(entry, kPrefix + "first").ok());
  auto found = items(app_id);
  ASSERT_EQ(found.size(), 1u);
  // The label is the host, a dot, then the service name.
  EXPECT_EQ(found[0]["label"], kHost + "." + app_id);
  EXPECT_EQ(found[0]["secret"], kPrefix + "first");
  std::map<std::string, std::string> attributes;
  for (const auto& [k, v] : found[0])
    if (k.rfind("attribute.", 0) == 0) attributes[k] = v;
  // The item must carry exactly the two attributes and nothing more.
  EXPECT_EQ(attributes, (std::map<std::string, std::string>{{"attribute.service", app_id},
                                                            {"attribute.username", kHost}}));
  // This check needs lookup's output to be exactly the token, so secret-tool and the store code
  // agree on the secret's bytes.
  EXPECT_EQ(shell("secret-tool lookup service '" + app_id + "' username '" + kHost + "'").out,
            kPrefix + "first");
}

// Two earlier items with different extra attributes, followed by two stores, must leave a single
// item holding the latest token. So store_token replaces every item matching the two attributes
// instead of adding one.
TEST_F(SecretStore_real, RepeatedStoresLeaveOneItem) {
  tool_store(app_id, kPrefix + "old1", "application rust-keyring");
  tool_store(app_id, kPrefix + "old2", "target other");
  const auto entry = account::credential_entry(*store, app_id);
  for (const char* token : {"second", "third"})
    ASSERT_TRUE(account::store_token(entry, kPrefix + token).ok());
  auto found = items(app_id);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]["secret"], kPrefix + "third");
  EXPECT_EQ(account::load_token(*store, app_id).value_or("none"), kPrefix + "third");
}

TEST_F(SecretStore_real, TextThatIsNoTokenReadsAsNoneAndStays) {
  for (const std::string& text : std::vector<std::string>{"bm", "abcd_token", kPrefix + "with space",
                                                          kPrefix + "tab\there", kPrefix + "caf\xC3\xA9"}) {
    SCOPED_TRACE(text);
    tool_store(app_id, text);
    // Each text is refused as a token: it lacks the prefix, holds whitespace, or holds a non-ASCII
    // byte.
    EXPECT_FALSE(account::load_token(*store, app_id));
    // Loading a refused token leaves its item in place, and the count stays at one through the
    // loop.
    EXPECT_EQ(items(app_id).size(), 1u);
  }
}

TEST_F(SecretStore_real, TakesTokensOfUpTo1280Units) {
  const auto entry = account::credential_entry(*store, app_id);
  // longest is exactly 1280 characters including the prefix. One more character goes past the
  // limit given in the error below.
  const std::string longest = kPrefix + std::string(1280 - kPrefix.size(), 'a');
  ASSERT_TRUE(account::store_token(entry, longest).ok());
  EXPECT_EQ(account::load_token(*store, app_id).value_or("none"), longest);
  auto too_long = account::store_token(entry, longest + "a");
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(too_long.error(),
            "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars");
  // Refused before the write: the earlier token stays.
  EXPECT_EQ(account::load_token(*store, app_id).value_or("none"), longest);
}

// Deleting takes the tool's item along with the stored one, whatever extra attributes they carry.
// A neighbouring service's item stays.
TEST_F(SecretStore_real, DeleteRemovesEveryItemOfTheTwoAttributes) {
  tool_store(app_id, kPrefix + "a", "application rust-keyring");
  ASSERT_TRUE(account::store_token(account::credential_entry(*store, app_id), kPrefix + "b").ok());
  tool_store("app.test.neighbour", kPrefix + "kept");
  account::delete_token(*store, app_id);
  EXPECT_TRUE(items(app_id).empty());
  EXPECT_FALSE(account::load_token(*store, app_id));
  account::delete_token(*store, app_id);  // nothing left: no failure
  EXPECT_EQ(account::load_token(*store, "app.test.neighbour").value_or("none"), kPrefix + "kept");
}

// Runs only on a bus where no Secret Service can start. The store fails with the bus's message,
// loading reads as no token, and delete_token returns without effect.
TEST(SecretStore_none, NoSecretServiceFailsTheStoreAndReadsAsNoToken) {
  auto store = platform::make_system_credential_store();
  auto stored = account::store_token(account::credential_entry(*store, "app.test.none"), kPrefix + "x");
  ASSERT_FALSE(stored.ok());
  EXPECT_EQ(
      stored.error(),
      "Couldn't access platform secure storage: The name org.freedesktop.secrets was not provided by any "
      ".service files");
  EXPECT_FALSE(account::load_token(*store, "app.test.none"));
  account::delete_token(*store, "app.test.none");
}

}  // namespace
