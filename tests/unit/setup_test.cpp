/*
 * Tests three startup helpers: application_root picks the "app" folder under a resource folder or
 * a variable's value, shell_config_path puts shell.json in a root's parent, and first_start
 * decides from saved window text whether to open maximized.
 */
#include "main/setup.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

namespace {

namespace fs = std::filesystem;

TEST(Setup, ApplicationRootRule) {
  // The process id keeps parallel runs apart; remove_all at the end deletes the whole tree.
  const fs::path dir = fs::temp_directory_path() / ("pn-setup-" + std::to_string(::getpid()));
  fs::create_directories(dir / "with/app");
  fs::create_directories(dir / "without/app");
  // Only "with/app" gets index.html, so the two roots differ in that file alone.
  std::ofstream(dir / "with/app/index.html") << "x";

  // A default root with index.html ignores the variable.
  EXPECT_EQ(shell::application_root(dir / "with", "/elsewhere"), dir / "with/app");
  // Without index.html the variable's value is taken unchanged, even when missing.
  EXPECT_EQ(shell::application_root(dir / "without", "/does/not/exist"), fs::path("/does/not/exist"));
  // Without the variable the default stays.
  EXPECT_EQ(shell::application_root(dir / "without", nullptr), dir / "without/app");
  // No resource folder: start from the empty path.
  EXPECT_EQ(shell::application_root(std::nullopt, nullptr), fs::path("app"));
  fs::remove_all(dir);
}

TEST(Setup, ShellConfigBesideTheRoot) {
  struct Case {
    const char* root;
    std::optional<fs::path> file;
  } cases[] = {
      {"/opt/brindlemoss/app", fs::path("/opt/brindlemoss/shell.json")},
      {"/opt/brindlemoss/app/", fs::path("/opt/brindlemoss/shell.json")},
      {"/does/not/exist", fs::path("/does/not/shell.json")},
      {"/app", fs::path("/shell.json")},
      {"/", std::nullopt},
      {"", std::nullopt},
      {"app", std::nullopt},
  };
  // A trailing slash gives the same file as without it; "/", "" and a relative root have no parent
  // folder to use.
  for (const auto& c : cases) EXPECT_EQ(shell::shell_config_path(c.root), c.file) << c.root;
}

TEST(Setup, FirstStartOpensMaximized) {
  struct Case {
    std::optional<std::string> text;
    bool maximized;
  } cases[] = {
      {std::nullopt, true},
      {"", true},
      {"not json", true},
      {"[]", true},
      {"{}", true},
      {R"({"other":{}})", true},
      {R"({"main":null})", false},
      {R"({"main":{"width":1}})", false},
  };
  // Any JSON object with a "main" key, even a null one, counts as saved state; all else,
  // unparsable text included, is a first start.
  for (const auto& c : cases) EXPECT_EQ(shell::first_start(c.text), c.maximized) << c.text.value_or("(none)");
}

}  // namespace
