/*
 * Tests the shell's startup configuration reader and the small values the shell derives from it.
 * read_shell_config takes either a JSON object or a positional array of up to seven elements, in
 * the order app, name, version, headers, suite, account, updates. It refuses wrong types, extra
 * elements and known fields named twice, and its messages name what was found and what was
 * expected. The tests also cover the script that hands the account and suite flags to the page,
 * the info object with its keys in byte order, and how a device name is picked from the
 * environment or /etc/hostname and then filtered.
 */
#include "main/config.hpp"
#include "pages/flags.hpp"

#include <gtest/gtest.h>

#include <map>

#include "build_config.hpp"

namespace {

using shell::read_shell_config;
using shell::ShellConfig;

TEST(ShellConfigRead, ObjectAndArrayForms) {
  auto full = read_shell_config(R"( {"app":"sheets","name":"Sheets","version":"1.2.3",
      "headers":{"X-B":"2","X-A":"1","X-B":"3"},"suite":true,"account":false,
      "updates":{"endpoint":"https://u.example/feed","pubkey":"KEY","auto":true},"other":{"a":1,"a":2}} )");
  ASSERT_TRUE(full.ok()) << full.error();
  EXPECT_EQ(full->app, "sheets");
  EXPECT_EQ(full->name, "Sheets");
  EXPECT_EQ(full->version, "1.2.3");
  // A header named twice keeps the later value; names come in byte order.
  EXPECT_EQ(full->headers, (std::map<std::string, std::string>{{"X-A", "1"}, {"X-B", "3"}}));
  EXPECT_TRUE(full->suite);
  // account is optional, so an explicit false is kept apart from an absent value.
  EXPECT_EQ(full->account, std::optional<bool>(false));
  ASSERT_TRUE(full->updates.has_value());
  EXPECT_EQ(full->updates->endpoint, "https://u.example/feed");
  EXPECT_EQ(full->updates->pubkey, "KEY");
  EXPECT_TRUE(full->updates->auto_);

  // In the positional form, headers is still an object and null leaves account unset. updates may
  // be a two-element array of endpoint and pubkey, which leaves auto false.
  auto array = read_shell_config(R"(["a","n","v",{"H":"x"},true,null,["https://f","k"]])");
  ASSERT_TRUE(array.ok()) << array.error();
  EXPECT_EQ(array->version, "v");
  EXPECT_EQ(array->headers.at("H"), "x");
  EXPECT_TRUE(array->suite);
  EXPECT_FALSE(array->account.has_value());
  ASSERT_TRUE(array->updates.has_value());
  EXPECT_EQ(array->updates->pubkey, "k");
  EXPECT_FALSE(array->updates->auto_);

  // Only the first element: every later member keeps its default.
  auto first = read_shell_config(R"(["only"])");
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first->app, "only");
  EXPECT_TRUE(first->name.empty());
  EXPECT_FALSE(first->suite);
  EXPECT_FALSE(first->account.has_value());
  EXPECT_FALSE(first->updates.has_value());
}

// Both empty forms are accepted, and null for account or updates counts as absent. Unknown members
// of any shape are ignored, even when repeated.
TEST(ShellConfigRead, AcceptedEdgeCases) {
  struct Case {
    const char* text;
    bool suite;
    std::optional<bool> account;
    bool has_updates;
  } cases[] = {
      {"{}", false, std::nullopt, false},
      {"[]", false, std::nullopt, false},
      {R"({"account":null})", false, std::nullopt, false},
      {R"({"account":true,"suite":false})", false, true, false},
      {R"({"updates":null})", false, std::nullopt, false},
      {R"({"unknown":[1,{"x":null}],"suite":true})", true, std::nullopt, false},
      {R"({"x":1,"x":2,"suite":true})", true, std::nullopt, false},  // unknown names are not tracked
      {R"(["","","",{},false,true,null])", false, true, false},      // 7 elements
      {" \t\r\n{\"suite\":true}\n", true, std::nullopt, false},
  };
  for (const auto& c : cases) {
    auto r = read_shell_config(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
    EXPECT_EQ(r->suite, c.suite) << c.text;
    EXPECT_EQ(r->account, c.account) << c.text;
    EXPECT_EQ(r->updates.has_value(), c.has_updates) << c.text;
  }
}

// Duplicates of known fields are refused at every level, including inside updates in the
// positional form. A byte-order mark, a trailing comma, trailing text, empty input or a form feed
// also fails, with no set message.
TEST(ShellConfigRead, RefusedFiles) {
  struct Case {
    std::string text;
    std::string message;  // empty: any message
  } cases[] = {
      {R"({"suite":true,"suite":true})", "duplicate field `suite`"},  // even with equal values
      {R"({"updates":{"auto":true,"auto":true}})", "duplicate field `auto`"},
      {R"(["","","",{},false,null,{"pubkey":"a","pubkey":"a"}])", "duplicate field `pubkey`"},
      {R"({"suite":null})", "invalid type: null, expected a boolean"},
      {R"({"app":null})", "invalid type: null, expected a string"},
      {R"({"account":"no"})", "invalid type: string \"no\", expected a boolean"},
      {R"({"headers":{"X-A":5}})", "invalid type: integer `5`, expected a string"},
      {R"({"headers":[]})", "invalid type: sequence, expected a map"},
      {R"({"updates":"https://x"})", "invalid type: string \"https://x\", expected struct UpdateConfig"},
      {R"({"updates":["https://x","k",true,1]})",
       "invalid length 4, expected struct UpdateConfig with 3 elements"},
      {R"({"updates":{"auto":"yes"}})", "invalid type: string \"yes\", expected a boolean"},
      {R"(["","","",{},false,null,null,1])", "invalid length 8, expected struct ShellConfig with 7 elements"},
      {R"("text")", "invalid type: string \"text\", expected struct ShellConfig"},
      {"5", "invalid type: integer `5`, expected struct ShellConfig"},
      {"null", "invalid type: null, expected struct ShellConfig"},
      {"\xEF\xBB\xBF{}", ""},
      {R"({"suite":true,})", ""},
      {R"({"suite":true} x)", ""},
      {R"({"suite":true}{})", ""},
      {"", ""},
      {" \n", ""},
      {"\f{}", ""},  // form feed is not JSON white space
  };
  for (const auto& c : cases) {
    auto r = read_shell_config(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    if (!c.message.empty()) {
      EXPECT_EQ(r.error(), c.message) << c.text;
    }
  }
}

// Object.freeze makes the flags object read-only to page script; account always comes before
// suite, whatever their values.
TEST(ShellFlags, Script) {
  EXPECT_EQ(pages::flags_script(true, false),
            "window.__pnShellFlags=Object.freeze({account:true,suite:false});");
  EXPECT_EQ(pages::flags_script(false, false),
            "window.__pnShellFlags=Object.freeze({account:false,suite:false});");
  EXPECT_EQ(pages::flags_script(false, true),
            "window.__pnShellFlags=Object.freeze({account:false,suite:true});");
}

// Keys come in byte order, so windowId follows version. name is empty when unset, and shell
// carries the build's version, not the app's.
TEST(PnInfo, KeysInByteOrderAndNameAsWritten) {
  ShellConfig config;
  config.app = "sheets";
  config.suite = true;
  config.version = "2.0.0";
  EXPECT_EQ(shell::info_json(config, "app-sheets-1").dump(),
            std::string(R"({"app":"sheets","name":"","platform":"linux","shell":")") + build_config::version +
                R"(","suite":true,"version":"2.0.0","windowId":"app-sheets-1"})");
}

// COMPUTERNAME is read before HOSTNAME, and the file only when neither gives valid UTF-8; a
// variable that is present but empty ends the search with an empty name. The name keeps only ASCII
// letters, digits, full stops and hyphens, so a trailing newline goes too, and is then cut to 40
// characters. In the last case the two leading underscores are dropped before counting, giving 39
// b's and then c.
TEST(DeviceName, Sources) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    const char* what;
    Env env;
    std::optional<std::string> file;
    std::string expected;
    bool reads_file;
  } cases[] = {
      {"COMPUTERNAME first", {{"COMPUTERNAME", "desk-1"}, {"HOSTNAME", "other"}}, "file", "desk-1", false},
      {"present but empty stops", {{"COMPUTERNAME", ""}, {"HOSTNAME", "other"}}, "file", "", false},
      {"HOSTNAME next", {{"HOSTNAME", "box.local"}}, "file", "box.local", false},
      {"invalid UTF-8 passed over",
       {{"COMPUTERNAME", "bad\xFF"}, {"HOSTNAME", "good"}},
       "file",
       "good",
       false},
      {"both invalid: the file", {{"COMPUTERNAME", "\xFF"}, {"HOSTNAME", "\xC3"}}, "studio", "studio", true},
      {"then the file", {}, "studio\n", "studio", true},
      {"file not UTF-8", {}, std::string("host\xC3"), "", true},
      {"no source", {}, std::nullopt, "", true},
      {"filtered", {{"HOSTNAME", "My PC_2 \xC3\xA9t\xC3\xA9.lan-x"}}, std::nullopt, "MyPC2t.lan-x", false},
      {"50 letters give 40", {{"HOSTNAME", std::string(50, 'a')}}, std::nullopt, std::string(40, 'a'), false},
      {"40 kept after dropped ones",
       {{"HOSTNAME", "__" + std::string(39, 'b') + "_cd"}},
       std::nullopt,
       std::string(39, 'b') + "c",
       false},
  };
  // The fakes record each file path read, so every case also checks that the file is consulted
  // only when the environment gives nothing usable.
  for (const auto& c : cases) {
    std::vector<std::string> files_read;
    auto env = [&](const char* name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    auto read = [&](const std::filesystem::path& path) {
      files_read.push_back(path.string());
      return c.file;
    };
    EXPECT_EQ(shell::device_name(env, read), c.expected) << c.what;
    EXPECT_EQ(files_read,
              c.reads_file ? std::vector<std::string>{"/etc/hostname"} : std::vector<std::string>{})
        << c.what;
  }
}

// An empty device name leaves the app name alone, without empty parentheses.
TEST(DeviceName, ClientName) {
  EXPECT_EQ(shell::client_name("Brindlemoss", "desk-1"), "Brindlemoss (desk-1)");
  EXPECT_EQ(shell::client_name("Brindlemoss", ""), "Brindlemoss");
}

}  // namespace
