/*
 * Tests how file dialog options are read from a command and how the dialog commands turn a user's
 * choices into file grants. read_dialog_opts takes an object or a positional array of up to four
 * elements. It learns of repeated fields from a separate list of duplicate member paths, not from
 * the parsed value. build_file_dialog cleans the filters before a dialog is shown. The commands
 * run against a scripted dialog provider that answers in order and records each dialog it was
 * asked to show, and the tests check both the answer returned to the page and the grants left
 * behind.
 */
#include "files/dialogs.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "fake_app.hpp"
#include "files/grants.hpp"
#include "common/json_read.hpp"

namespace {

using nlohmann::json;
using testing_support::FakeApp;
using testing_support::ScriptedDialogs;

// Mirrors a command's reader: duplicate members are found in the raw text, stripped of the /opts
// prefix so their paths are relative to opts, and sorted before read_dialog_opts sees them.
platform::Result<files::DialogOpts> read(const std::string& text) {
  auto value = json::parse(text);
  auto dups = common::json::duplicate_members(text);
  for (auto& d : dups) d = d.substr(std::string("/opts").size());
  std::sort(dups.begin(), dups.end());
  return files::read_dialog_opts(value["opts"], dups);
}

TEST(DialogOpts, ObjectAndArrayForms) {
  auto full = read(R"({"opts":{"multiple":true,"filters":[{"name":"Pictures","extensions":["png",".jpg"]}],
                        "title":"Pick","defaultPath":"/tmp/a.png","other":[1]}})");
  ASSERT_TRUE(full.ok()) << full.error();
  EXPECT_TRUE(full->multiple);
  ASSERT_EQ(full->filters.size(), 1u);
  EXPECT_EQ(full->filters[0].extensions, (std::vector<std::string>{"png", ".jpg"}));
  EXPECT_EQ(full->title, "Pick");
  EXPECT_EQ(full->default_path, "/tmp/a.png");

  // Positional order is multiple, filters, title, defaultPath. A filter may itself be a
  // two-element array of name and extensions, and a null title leaves it unset.
  auto array = read(R"({"opts":[false,[["Text",["txt"]]],null]})");
  ASSERT_TRUE(array.ok()) << array.error();
  EXPECT_FALSE(array->title.has_value());
  EXPECT_EQ(array->filters[0].name, "Text");

  auto empty = read(R"({"opts":{}})");
  ASSERT_TRUE(empty.ok());
  EXPECT_FALSE(empty->multiple);
}

// A filter object needs extensions, filters may not be null, and each message names the field,
// type or length at fault.
TEST(DialogOpts, Refusals) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {R"({"opts":{"title":"a","title":"b"}})", "duplicate field `title`"},
      {R"({"opts":{"filters":null}})", "invalid type: null, expected a sequence"},
      {R"({"opts":{"filters":[{"name":"x"}]}})", "missing field `extensions`"},
      {R"({"opts":{"filters":[{"name":"x","extensions":["a"],"name":"y"}]}})", "duplicate field `name`"},
      {R"({"opts":{"filters":[["x"]]}})", "invalid length 1, expected struct Filter with 2 elements"},
      {R"({"opts":{"filters":[7]}})", "invalid type: integer `7`, expected struct Filter"},
      {R"({"opts":{"multiple":"yes"}})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"opts":[false,[],null,null,1]})", "invalid length 5, expected struct DialogOpts with 4 elements"},
      {R"({"opts":"x"})", "invalid type: string \"x\", expected struct DialogOpts"},
  };
  for (const auto& c : cases) {
    auto r = read(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error(), c.message) << c.text;
  }
}

// Every leading full stop is removed, so ..txt gives txt and .. gives nothing. Empty extensions
// are then dropped and so is any filter left with none, while duplicates such as png twice stay.
TEST(DialogOpts, FiltersLoseLeadingFullStopsAndEmptyOnes) {
  files::DialogOpts opts;
  opts.filters = {{"Pictures", {".png", "png", "..", ""}}, {"Nothing", {".", ""}}, {"Text", {"..txt"}}};
  auto dialog = files::build_file_dialog(nullptr, opts);
  ASSERT_EQ(dialog.filters.size(), 2u);
  EXPECT_EQ(dialog.filters[0].extensions, (std::vector<std::string>{"png", "png"}));
  EXPECT_EQ(dialog.filters[1].name, "Text");
  EXPECT_EQ(dialog.filters[1].extensions, (std::vector<std::string>{"txt"}));
}

TEST(DialogCommands, GrantWhatWasChosen) {
  auto dialogs = std::make_shared<ScriptedDialogs>();
  FakeApp app(dialogs);
  files::Grants grants(std::nullopt, files::GrantList{});

  dialogs->answers = {std::vector<std::string>{"/docs/a.png", "/docs/b.png"}};
  files::DialogOpts many;
  many.multiple = true;
  EXPECT_EQ(files::pn_open_dialog(app, nullptr, grants, many), json({"/docs/a.png", "/docs/b.png"}));
  // Each chosen file is granted by itself, so a sibling in the same folder stays ungranted.
  EXPECT_TRUE(files::is_granted(grants, "/docs/b.png"));
  EXPECT_FALSE(files::is_granted(grants, "/docs/c.png"));

  // Choosing a file with the .PNSHEETS extension, written here in upper case, also grants the
  // other files in its folder.
  dialogs->answers = {std::vector<std::string>{"/sheets/book.PNSHEETS"}};
  EXPECT_EQ(files::pn_open_dialog(app, nullptr, grants, {}), json({"/sheets/book.PNSHEETS"}));
  EXPECT_TRUE(files::is_granted(grants, "/sheets/other.png"));

  // A cancelled dialog answers null.
  dialogs->answers = {std::nullopt};
  EXPECT_EQ(files::pn_open_dialog(app, nullptr, grants, {}), json(nullptr));

  // A folder grant covers files below it at any depth, and filters are not passed on to a folder
  // dialog.
  dialogs->answers = {std::vector<std::string>{"/pick/folder"}};
  files::DialogOpts with_filters;
  with_filters.filters = {{"Text", {"txt"}}};
  EXPECT_EQ(files::pn_open_folder_dialog(app, nullptr, grants, with_filters), json("/pick/folder"));
  EXPECT_TRUE(files::is_granted(grants, "/pick/folder/deep/x.txt"));
  EXPECT_TRUE(dialogs->asked.back().dialog.filters.empty());
}

// A chosen name that is not UTF-8 would reach the page repaired, as another
// file's name: the commands pass it over, and answer null when nothing is
// left. A download to such a name is refused.
TEST(DialogCommands, NamesThatAreNotUtf8ArePassedOver) {
  auto dialogs = std::make_shared<ScriptedDialogs>();
  FakeApp app(dialogs);
  // ask_download_path takes no grants argument, so the grants are handed to the app with manage
  // and checked later through this same pointer.
  auto grants = std::make_shared<files::Grants>(std::nullopt, files::GrantList{});
  app.manage(grants);
  const std::string bad = "/docs/caf\xE9.txt";
  files::DialogOpts many;
  many.multiple = true;

  // Only the readable name survives. The .pnsheets file with a bad name is dropped too, so its
  // folder is not granted either.
  dialogs->answers = {std::vector<std::string>{bad, "/docs/a.txt", "/sheets/book\xE9.pnsheets"}};
  EXPECT_EQ(files::pn_open_dialog(app, nullptr, *grants, many), json({"/docs/a.txt"}));
  // Two answers are scripted for the two calls that follow: a multiple open and a single open both
  // answer null when every name is bad.
  dialogs->answers = {std::vector<std::string>{bad}, std::vector<std::string>{bad}};
  EXPECT_EQ(files::pn_open_dialog(app, nullptr, *grants, many), json(nullptr));
  EXPECT_EQ(files::pn_open_dialog(app, nullptr, *grants, {}), json(nullptr));
  dialogs->answers = {std::vector<std::string>{bad}};
  EXPECT_EQ(files::pn_save_dialog(app, nullptr, *grants, {}), json(nullptr));
  dialogs->answers = {std::vector<std::string>{"/docs/d\xFF"}};
  EXPECT_EQ(files::pn_open_folder_dialog(app, nullptr, *grants, {}), json(nullptr));
  // Only a.txt was granted, and the second list stays empty.
  EXPECT_EQ(grants->snapshot(), (files::GrantList{{"/docs/a.txt"}, {}}));

  testing_support::StubWindow window;
  platform::DownloadRequest download;
  download.suggested_path = "/home/u/Downloads/report.txt";
  // A download to a bad name gives nullopt. A good name is returned and granted, and the newer
  // grant is listed first.
  dialogs->answers = {std::vector<std::string>{bad}};
  EXPECT_EQ(files::ask_download_path(app, window, download), std::nullopt);
  dialogs->answers = {std::vector<std::string>{"/docs/report.txt"}};
  EXPECT_EQ(files::ask_download_path(app, window, download), "/docs/report.txt");
  EXPECT_EQ(grants->snapshot(), (files::GrantList{{"/docs/report.txt", "/docs/a.txt"}, {}}));
}

// Without a grant, the dialog gets only the file name from the suggestion. Once the first save has
// granted /work/drawing.svg, the next save starts in /work. A suggestion with no folder part gives
// a file name and no folder.
TEST(DialogCommands, SaveStartsInTheSuggestedFolderOnlyWhenGranted) {
  auto dialogs = std::make_shared<ScriptedDialogs>();
  FakeApp app(dialogs);
  files::Grants grants(std::nullopt, files::GrantList{});
  files::DialogOpts opts;

  opts.default_path = "/work/drawing.svg";
  dialogs->answers = {std::vector<std::string>{"/work/drawing.svg"}};
  EXPECT_EQ(files::pn_save_dialog(app, nullptr, grants, opts), json("/work/drawing.svg"));
  EXPECT_FALSE(dialogs->asked[0].dialog.start_folder.has_value());
  EXPECT_EQ(dialogs->asked[0].dialog.file_name, "drawing.svg");
  EXPECT_TRUE(files::is_granted(grants, "/work/drawing.svg"));
  EXPECT_FALSE(files::is_granted(grants, "/work/other.svg"));  // only the file

  dialogs->answers = {std::nullopt};
  EXPECT_EQ(files::pn_save_dialog(app, nullptr, grants, opts), json(nullptr));
  EXPECT_EQ(dialogs->asked[1].dialog.start_folder, "/work");

  opts.default_path = "bare-name.svg";
  dialogs->answers = {std::nullopt};
  (void)files::pn_save_dialog(app, nullptr, grants, opts);
  EXPECT_FALSE(dialogs->asked[2].dialog.start_folder.has_value());
  EXPECT_EQ(dialogs->asked[2].dialog.file_name, "bare-name.svg");
}

// The suggestion is read as its last component and its parent, whatever
// separators trail it.
TEST(DialogCommands, SaveReadsTheSuggestionWithoutTrailingSeparators) {
  // The suggested file is granted in advance, so its parent can be offered as the start folder.
  // /elsewhere is not granted, and a bare / or an empty suggestion gives neither a folder nor a
  // name.
  auto dialogs = std::make_shared<ScriptedDialogs>();
  FakeApp app(dialogs);
  files::Grants grants(std::nullopt, files::GrantList{});
  files::grant_file(grants, "/work/drawing.svg");
  struct Case {
    const char* default_path;
    std::optional<std::string> start_folder;
    std::optional<std::string> file_name;
  } cases[] = {
      {"/work/drawing.svg/", "/work", "drawing.svg"},
      {"/work/drawing.svg//", "/work", "drawing.svg"},
      {"/elsewhere/name.svg/", std::nullopt, "name.svg"},
      {"/", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    files::DialogOpts opts;
    opts.default_path = c.default_path;
    // Each call is cancelled, so the cases check only what the dialog was asked to show.
    dialogs->answers = {std::nullopt};
    EXPECT_EQ(files::pn_save_dialog(app, nullptr, grants, opts), json(nullptr));
    EXPECT_EQ(dialogs->asked.back().dialog.start_folder, c.start_folder) << c.default_path;
    EXPECT_EQ(dialogs->asked.back().dialog.file_name, c.file_name) << c.default_path;
  }
}

}  // namespace
