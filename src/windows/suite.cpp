/*
 * Runs the suite's window commands for the hub. pn_windows_open checks a request, numbers a new
 * label, stores any granted paths under that label, sizes the window from the remembered place or
 * from defaults, and attaches handle_app_window_event. Labels are read back by app_of_label, so
 * listing and focusing deal only with the hub and application windows. read_open_args accepts its
 * argument as an object or as an array. The hub learns of changes through a script evaluated in
 * `main`.
 */
#include "windows/suite.hpp"

#include <algorithm>
#include <limits>

#include "common/json_read.hpp"
#include "files/grants.hpp"
#include "pages/app_window.hpp"
#include "protocol/site.hpp"

namespace windows {
namespace {

using nlohmann::json;
using platform::fail;

// app_of_label maps `main` to this name, and valid_app_name refuses it, so no application window
// can share the hub's name.
constexpr std::string_view kHubName = "quorle";
constexpr std::size_t kMaxAppName = 32;
constexpr std::size_t kMaxSearch = 512;
// Used only when no visible place is remembered, together with maximized = true.
constexpr double kDefaultWidth = 1440;
constexpr double kDefaultHeight = 900;
// Floors for a remembered w and h: a stored 300x200 opens at 960x600 and a stored 1200x500 at
// 1200x600. Position and maximized are taken as stored.
constexpr std::uint32_t kMinWidth = 960;
constexpr std::uint32_t kMinHeight = 600;

// One or more ASCII digits, optionally after a single "+", whose value fits
// 32 bits.
bool window_number(std::string_view text) {
  // The sign is dropped first, so "+" alone ends up empty and fails, "+7" passes and "++7" fails
  // at its second '+'. Leading zeros pass ("007").
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // This is checked after every digit, so value stays at most 4294967295 before the next
    // multiply and the 64-bit sum cannot overflow. "4294967296" fails on its last digit.
    if (value > std::numeric_limits<std::uint32_t>::max()) return false;
  }
  return true;
}

bool valid_app_name(std::string_view app) {
  // 1 to 32 lowercase ASCII letters or digits. No '-' is allowed, although app_of_label accepts
  // names that hold dashes.
  if (app.empty() || app.size() > kMaxAppName || app == kHubName) return false;
  return std::all_of(app.begin(), app.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

bool valid_search(std::string_view search) {
  if (search.empty()) return true;
  // A non-empty search must start with '?', be at most 512 bytes and hold only printable ASCII
  // other than space, '#' and backslash, because it is appended raw to the start URL.
  if (search.size() > kMaxSearch || search.front() != '?') return false;
  return std::all_of(search.begin(), search.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b >= 0x21 && b <= 0x7E && c != '#' && c != '\\';
  });
}

bool duplicated(const std::vector<std::string>& duplicates, std::string_view pointer) {
  // Entries are compared with "/" plus the field name, so only repeats of top-level fields are
  // caught.
  return std::find(duplicates.begin(), duplicates.end(), pointer) != duplicates.end();
}

platform::Result<std::vector<std::string>> read_strings(const json& v) {
  if (!v.is_array()) return fail(common::json::type_error(v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& e : v) {
    // One non-string element fails the whole list. An empty array gives an empty list.
    if (!e.is_string()) return fail(common::json::type_error(e, "a string"));
    out.push_back(e.get<std::string>());
  }
  return out;
}

// Label order: byte by byte, a label before any longer one it begins.
bool label_before(const std::string& a, const std::string& b) {
  // Equal labels return false first, which keeps the order strict even for main against main.
  // After `main`, "app-a-1" sorts before "app-a-10".
  if (a == b) return false;
  if (a == "main") return true;
  if (b == "main") return false;
  return a < b;  // std::string compares as unsigned bytes
}

}  // namespace

std::optional<std::string> app_of_label(std::string_view label) {
  if (label == "main") return std::string(kHubName);
  // substr clamps, so a short label such as "app" yields "app", which is not "app-".
  if (label.substr(0, 4) != "app-") return std::nullopt;
  const std::string_view rest = label.substr(4);
  // The last dash splits the label. "app-my-app-12" gives name "my-app" with number 12, "app--3"
  // gives an empty name, and "app-x-" fails because its number is empty.
  const auto dash = rest.rfind('-');
  if (dash == std::string_view::npos || !window_number(rest.substr(dash + 1))) return std::nullopt;
  return std::string(rest.substr(0, dash));
}

platform::Result<OpenArgs> read_open_args(const json& value, const std::vector<std::string>& duplicates) {
  const json* app = nullptr;
  const json* paths = nullptr;
  const json* search = nullptr;
  if (value.is_object()) {
    // Repeated fields are refused before anything is read. Members other than these three are
    // ignored.
    for (const char* field : {"app", "paths", "search"})
      if (duplicated(duplicates, std::string("/") + field))
        return fail(std::string("duplicate field `") + field + "`");
    auto member = [&](const char* name) -> const json* {
      auto it = value.find(name);
      return it == value.end() ? nullptr : &*it;
    };
    app = member("app");
    paths = member("paths");
    search = member("search");
    // Only `app` is required. A missing paths or search leaves an empty list or an empty string.
    if (!app) return fail("missing field `app`");
  } else if (value.is_array()) {
    // An empty array fails with the same length message as a four-element one.
    if (value.empty() || value.size() > 3)
      return fail("invalid length " + std::to_string(value.size()) +
                  ", expected struct OpenArgs with 3 elements");
    app = &value[0];
    if (value.size() > 1) paths = &value[1];
    if (value.size() > 2) search = &value[2];
  } else {
    return fail(common::json::type_error(value, "struct OpenArgs"));
  }
  OpenArgs args;
  // Types are checked in the order app, paths, search, so the first bad field is the one reported.
  if (!app->is_string()) return fail(common::json::type_error(*app, "a string"));
  args.app = app->get<std::string>();
  if (paths) {
    auto list = read_strings(*paths);
    if (!list) return std::move(list).take_error();
    args.paths = std::move(list).value();
  }
  if (search) {
    if (!search->is_string()) return fail(common::json::type_error(*search, "a string"));
    args.search = search->get<std::string>();
  }
  return args;
}

std::string hub_event_script(std::string_view type, std::string_view label) {
  // Because it is a plain json object, the dump puts "id" before "type". The replace handler turns
  // invalid UTF-8 in a label into U+FFFD instead of throwing.
  const json event = {{"id", label}, {"type", type}};  // a generic object: keys in byte order
  // The && guard makes the script do nothing on a page without the listener.
  return "window.__pnDesktopWindows&&window.__pnDesktopWindows(" +
         event.dump(-1, ' ', /*ensure_ascii=*/false, json::error_handler_t::replace) + ")";
}

void notify_hub(platform::App& app, std::string_view type, std::string_view label) {
  if (auto main = app.window("main")) main->eval(hub_event_script(type, label));
}

void sort_window_entries(std::vector<nlohmann::ordered_json>& entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    // at("id") throws for an entry without a string id. stable_sort keeps the platform's order
    // among equal ids.
    return label_before(a.at("id").template get<std::string>(), b.at("id").template get<std::string>());
  });
}

platform::Result<json> pn_windows_open(platform::App& app, const std::shared_ptr<platform::Window>& caller,
                                       Suite& suite, files::Grants& grants, const OpenArgs& args) {
  // Every check runs before anything changes, so a refused request grants no paths and takes no
  // window number.
  if (!suite.suite) return fail("off: not the suite");
  if (!caller || caller->label() != "main") return fail("not_allowed: only the hub opens windows");
  if (!valid_app_name(args.app)) return fail("unknown app");
  const std::string start_page = "apps/" + args.app + "/index.html";
  if (!protocol::resolve_site_path(suite.root, "/" + start_page)) return fail("unknown app " + args.app);
  if (!valid_search(args.search)) return fail("bad search");
  for (const auto& path : args.paths)
    if (!files::is_granted(grants, path)) return fail("not_allowed: " + path);

  // fetch_add returns the old value, so the first label ends in 1. A later build failure still
  // uses up the number, so numbers can skip.
  const std::uint32_t n = suite.next_window.fetch_add(1);
  const std::string label = "app-" + args.app + "-" + std::to_string(n);
  if (!args.paths.empty()) {
    for (const auto& path : args.paths) files::grant_opened_file(grants, path);
    // The paths are stored under the label before the window exists, so the page can claim them
    // with take_window_paths once it loads.
    suite.set_window_paths(label, args.paths);
  }
  const std::string url = protocol::start_url(start_page) + args.search;

  // The place is looked up under the places lock alone, and released before
  // the window is built.
  const auto place = visible_place(suite.place(args.app), app.monitors());
  platform::WindowDesc desc = pages::build_app_window(app, label, url, args.app);
  // For example, a place {x 100, y 50, w 800, h 700, maximized false} opens at 960x700 logical
  // pixels with its outer corner at (100, 50).
  if (place) {
    desc.inner_size = platform::LogicalSize{static_cast<double>(std::max(place->w, kMinWidth)),
                                            static_cast<double>(std::max(place->h, kMinHeight))};
    desc.outer_position = platform::Position{place->x, place->y};
    desc.maximized = place->maximized;
  } else {
    desc.inner_size = platform::LogicalSize{kDefaultWidth, kDefaultHeight};
    desc.maximized = true;
  }
  auto built = app.build_window(std::move(desc));
  if (!built) return std::move(built).take_error();

  // app and suite are captured by reference and must outlive the window. The name and label are
  // copied.
  built.value()->add_event_handler([&app, &suite, app_name = args.app, label](
                                       platform::Window& window, const platform::WindowEvent& event) {
    handle_app_window_event(app, suite, app_name, label, window, event);
  });
  // The hub hears "opened" only after the event handler is attached.
  notify_hub(app, "opened", label);
  return json{{"id", label}};
}

platform::Result<nlohmann::ordered_json> pn_windows_list(platform::App& app, Suite& suite) {
  if (!suite.suite) return fail("off: not the suite");
  std::vector<nlohmann::ordered_json> entries;
  for (const auto& window : app.windows()) {
    const std::string& label = window->label();
    auto name = app_of_label(label);
    // Windows without an application name (account, popups) are left out. The hub is listed under
    // kHubName.
    if (!name) continue;
    auto title = window->title();
    auto focused = window->is_focused();
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    entry["id"] = label;
    entry["app"] = *name;
    // A title or focus query that fails gives an empty title or false, so one unreadable window
    // does not fail the whole list.
    entry["title"] = title.ok() ? title.value() : std::string();
    entry["focused"] = focused.ok() && focused.value();
    entries.push_back(std::move(entry));
  }
  sort_window_entries(entries);
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (auto& e : entries) list.push_back(std::move(e));
  return list;
}

platform::Status pn_windows_focus(platform::App& app, Suite& suite, const std::string& id) {
  if (!suite.suite) return fail("off: not the suite");
  // The label check comes first, so `account` and popups cannot be focused through this command
  // even though they exist.
  if (!app_of_label(id)) return fail("unknown window");
  auto window = app.window(id);
  if (!window) return fail("unknown window");
  return pages::focus_window(*window);
}

platform::Status pn_windows_focus_hub(platform::App& app, Suite& suite) {
  if (!suite.suite) return fail("off: not the suite");
  auto main = app.window("main");
  if (!main) return fail("no hub");
  return pages::focus_window(*main);
}

void pn_close_window(const std::shared_ptr<platform::Window>& caller) {
  if (!caller) return;
  const std::string& label = caller->label();
  // There is no suite check, so this works in a single-application build too. rfind(..., 0) == 0
  // is a prefix test. `main` never closes itself this way.
  if (label == "account" || label.rfind("app-", 0) == 0) caller->close();
}

}  // namespace windows
