// Launch-file arguments: the pass over a command line (the program's own, or
// a second start's) that picks the files to open, their delivery (grants,
// then the page's list), and the open hook's script.
//
// Input: NUL-separated pieces: the working folder (taken inside the fixture
// folder), then the arguments, the program's path first.
//
// Properties: every path picked is an existing regular file with a grant
// key, comes from an argument that is not an option, and is granted once
// delivered; the page gets the paths in order; the hook's argument is a JSON
// array of them.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "files/grants.hpp"
#include "files/launch.hpp"
#include "fuzz_support.hpp"
#include "platform/text.hpp"
#include "unit/fake_app.hpp"

namespace {

const fuzz::FixtureFolder& fixture() {
  static const fuzz::FixtureFolder f("launch");
  static const bool made = [] {
    f.file("a.svg");
    f.file("b c.bm");
    f.file("-dash.svg");
    f.file("book.PnSheets");
    f.file("sub/d.svg");
    f.file("sub/\xC3\xA9.svg");
    f.file("sub/\xFF\xFE.svg");
    f.file("pipe|name.svg");
    f.folder("empty");
    f.link("link.svg", "a.svg");
    f.link("dangling.svg", "missing.svg");
    f.link("sub/up", "..");
    f.fifo("fifo");
    return true;
  }();
  (void)made;
  return f;
}

// Records what is evaluated in it.
class MainWindow : public testing_support::StubWindow {
 public:
  MainWindow() : StubWindow("main") {}
  void eval(std::string script) override { scripts.push_back(std::move(script)); }
  std::vector<std::string> scripts;
};

std::vector<std::string> hook_paths(const std::string& script) {
  const std::string head = "window.__pnDesktopOpen&&window.__pnDesktopOpen(";
  PN_FUZZ_CHECK(script.compare(0, head.size(), head) == 0 && script.back() == ')', fuzz::shown(script));
  const auto array = nlohmann::json::parse(script.substr(head.size(), script.size() - head.size() - 1));
  return array.get<std::vector<std::string>>();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto pieces = fuzz::split(fuzz::text(data, size));
  const std::string folder = (fixture().root() / pieces.front()).string();
  std::vector<std::string> args(pieces.begin() + 1, pieces.end());

  const auto paths = files::collect_launch_files(args, folder);
  PN_FUZZ_CHECK(paths.size() + 1 <= std::max<std::size_t>(args.size(), 1), "more paths than arguments");
  std::size_t from = 1;
  for (const auto& path : paths) {
    struct stat info {};
    PN_FUZZ_CHECK(::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode), fuzz::shown(path));
    PN_FUZZ_CHECK(files::grant_key(path).has_value(), fuzz::shown(path));
    // The argument it came from: the next one, in order, that gives this path.
    bool found = false;
    for (; from < args.size() && !found; ++from) {
      const std::string& arg = args[from];
      if (arg.empty() || arg.front() == '-') continue;
      const std::string joined = arg.front() == '/' ? arg : (std::filesystem::path(folder) / arg).string();
      found = joined == path;
    }
    PN_FUZZ_CHECK(found, fuzz::shown(path) + " from no argument in order");
  }

  testing_support::FakeApp app;
  auto main = std::make_shared<MainWindow>();
  app.add_window(main);
  files::Grants grants(std::nullopt, {});
  files::Launch launch;

  files::deliver_launch_files(app, launch, grants, paths);
  for (const auto& path : paths) PN_FUZZ_CHECK(files::is_granted(grants, path), fuzz::shown(path));
  const auto handed = files::pn_launch_files(*main, launch, {}).get<std::vector<std::string>>();
  PN_FUZZ_CHECK(handed.size() == paths.size(), "every path reaches the page");
  for (std::size_t i = 0; i < handed.size(); ++i) {
    PN_FUZZ_CHECK(platform::text::is_valid_utf8(handed[i]), fuzz::shown(handed[i]));
    PN_FUZZ_CHECK(handed[i] == platform::text::utf8_lossy(paths[i]), fuzz::shown(handed[i]));
  }

  // Once the page has asked, a delivery goes through the open hook.
  files::deliver_launch_files(app, launch, grants, paths);
  PN_FUZZ_CHECK(main->scripts.size() == (paths.empty() ? 0u : 1u), "one hook call per delivery");
  if (!paths.empty()) PN_FUZZ_CHECK(hook_paths(main->scripts.front()) == handed, main->scripts.front());
  return 0;
}
