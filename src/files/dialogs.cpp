/*
 * Reads the dialog options a page sends, builds platform dialogs from them, runs them and grants
 * what the person picks. read_dialog_opts accepts an object or a positional array and passes the
 * filters down to read_filters and read_filter, which check each member against the sorted list of
 * duplicate JSON pointers at their own level. The pn_ commands build a dialog, wait for it through
 * app.blocking, skip any choice that is not valid UTF-8, grant the rest in Grants and answer with
 * the path or paths, or null. ask_download_path does the same for a webview download, but calls
 * save_file directly and takes Grants from the app's state.
 */
#include "files/dialogs.hpp"

#include <algorithm>
#include <filesystem>

#include "files/grants.hpp"
#include "common/json_read.hpp"
#include "platform/text.hpp"

namespace files {
namespace {

using nlohmann::json;
using platform::fail;

// The duplicates come sorted.
bool duplicated(const std::vector<std::string>& duplicates, const std::string& pointer) {
  // binary_search is only correct on an ascending list; an unsorted `duplicates` could miss a
  // pointer that is there.
  return std::binary_search(duplicates.begin(), duplicates.end(), pointer);
}

platform::Result<std::string> read_text(const json& v) {
  if (!v.is_string()) return fail(common::json::type_error(v, "a string"));
  return v.get<std::string>();
}

platform::Result<std::optional<std::string>> read_optional_text(const json& v) {
  if (v.is_null()) return std::optional<std::string>();
  auto text = read_text(v);
  if (!text) return std::move(text).take_error();
  return std::optional<std::string>(std::move(text).value());
}

// `at` is this filter's pointer, so the duplicate checks look at, for example, "/filters/0/name"
// and "/filters/0/extensions"; the array form must be exactly [name, extensions].
platform::Result<Filter> read_filter(const json& v, const std::vector<std::string>& duplicates,
                                     const std::string& at) {
  const json* name = nullptr;
  const json* extensions = nullptr;
  if (v.is_object()) {
    for (const char* field : {"name", "extensions"})
      if (duplicated(duplicates, at + "/" + field)) return fail(std::string("duplicate field `") + field + "`");
    if (auto it = v.find("name"); it != v.end()) name = &*it;
    if (auto it = v.find("extensions"); it != v.end()) extensions = &*it;
    if (!name) return fail("missing field `name`");
    if (!extensions) return fail("missing field `extensions`");
  } else if (v.is_array()) {
    if (v.size() != 2) return fail("invalid length " + std::to_string(v.size()) + ", expected struct Filter with 2 elements");
    name = &v[0];
    extensions = &v[1];
  } else {
    return fail(common::json::type_error(v, "struct Filter"));
  }
  Filter filter;
  auto n = read_text(*name);
  if (!n) return std::move(n).take_error();
  filter.name = std::move(n).value();
  // Every extension must be a string: the first one that is not stops reading and gives its type
  // error, and no partial filter is returned.
  if (!extensions->is_array()) return fail(common::json::type_error(*extensions, "a sequence"));
  for (const auto& e : *extensions) {
    auto ext = read_text(e);
    if (!ext) return std::move(ext).take_error();
    filter.extensions.push_back(std::move(ext).value());
  }
  return filter;
}

platform::Result<std::vector<Filter>> read_filters(const json& v, const std::vector<std::string>& duplicates,
                                                   const std::string& at) {
  if (!v.is_array()) return fail(common::json::type_error(v, "a sequence"));
  std::vector<Filter> filters;
  for (std::size_t i = 0; i < v.size(); ++i) {
    // The index becomes the next pointer segment, so the third filter under "/filters" is checked
    // at "/filters/2/...".
    auto f = read_filter(v[i], duplicates, at + "/" + std::to_string(i));
    if (!f) return std::move(f).take_error();
    filters.push_back(std::move(f).value());
  }
  return filters;
}

// A suggested path as its last component and its parent folder are read:
// without trailing separators, so "/work/a.svg/" names a.svg in /work. A
// path of separators alone stays as it is.
std::filesystem::path suggestion(std::string text) {
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  // Only trailing separators go: "/work/a.svg//" becomes "/work/a.svg", while "///" stops at "/"
  // because at least one character is kept.
  return text;
}

// A chosen path the page may be given. A Linux name is bytes; one that is
// not UTF-8 would reach the page repaired, and the page, writing to the path
// it was handed, would reach another file or none. Such a choice is passed
// over: not granted, not handed.
bool can_hand_over(const std::string& path) { return platform::text::is_valid_utf8(path); }

// A path ending in a separator has no file name, and "." or ".." would name a folder rather than a
// file, so no name is suggested for "/work/.".
std::optional<std::string> file_name_of(const std::filesystem::path& p) {
  if (!p.has_filename()) return std::nullopt;
  auto name = p.filename().string();
  if (name == "." || name == "..") return std::nullopt;
  return name;
}

}  // namespace

platform::Result<DialogOpts> read_dialog_opts(const json& value, const std::vector<std::string>& duplicates) {
  DialogOpts opts;
  const json* multiple = nullptr;
  const json* filters = nullptr;
  const json* title = nullptr;
  const json* default_path = nullptr;
  std::string filters_at;
  if (value.is_object()) {
    // Duplicates are checked before any member is read, at pointers relative to the value, such as
    // "/title".
    for (const char* field : {"title", "filters", "multiple", "defaultPath"})
      if (duplicated(duplicates, std::string("/") + field)) return fail(std::string("duplicate field `") + field + "`");
    auto member = [&](const char* name) -> const json* {
      auto it = value.find(name);
      return it == value.end() ? nullptr : &*it;
    };
    multiple = member("multiple");
    filters = member("filters");
    title = member("title");
    default_path = member("defaultPath");
    filters_at = "/filters";
  } else if (value.is_array()) {
    // The array may be shorter than four: slots past its end stay null and keep their defaults, so
    // [true] sets only `multiple`. Its filters sit at index 1, hence the pointer "/1".
    if (value.size() > 4)
      return fail("invalid length " + std::to_string(value.size()) + ", expected struct DialogOpts with 4 elements");
    const json* slots[4] = {nullptr, nullptr, nullptr, nullptr};
    for (std::size_t i = 0; i < value.size(); ++i) slots[i] = &value[i];
    multiple = slots[0], filters = slots[1], title = slots[2], default_path = slots[3];
    filters_at = "/1";
  } else {
    return fail(common::json::type_error(value, "struct DialogOpts"));
  }
  // An absent member keeps its default; `title` and `defaultPath` may also be JSON null, which
  // reads as none.
  if (multiple) {
    if (!multiple->is_boolean()) return fail(common::json::type_error(*multiple, "a boolean"));
    opts.multiple = multiple->get<bool>();
  }
  if (filters) {
    auto f = read_filters(*filters, duplicates, filters_at);
    if (!f) return std::move(f).take_error();
    opts.filters = std::move(f).value();
  }
  if (title) {
    auto t = read_optional_text(*title);
    if (!t) return std::move(t).take_error();
    opts.title = std::move(t).value();
  }
  if (default_path) {
    auto d = read_optional_text(*default_path);
    if (!d) return std::move(d).take_error();
    opts.default_path = std::move(d).value();
  }
  return opts;
}

platform::FileDialog build_file_dialog(const std::shared_ptr<platform::Window>& window, const DialogOpts& opts) {
  platform::FileDialog dialog;
  dialog.owner = window;
  for (const auto& filter : opts.filters) {
    platform::FileFilter kept{filter.name, {}};
    for (const auto& ext : filter.extensions) {
      // All leading full stops go, so ".svg" and "..svg" both become "svg"; an extension made only
      // of full stops is dropped.
      const auto start = ext.find_first_not_of('.');
      if (start != std::string::npos) kept.extensions.push_back(ext.substr(start));
    }
    if (!kept.extensions.empty()) dialog.filters.push_back(std::move(kept));
  }
  dialog.title = opts.title;
  return dialog;
}

json pn_open_dialog(platform::App& app, const std::shared_ptr<platform::Window>& window, Grants& grants,
                    const DialogOpts& opts) {
  const auto dialog = build_file_dialog(window, opts);
  std::optional<std::vector<std::string>> chosen;
  // pick_files already answers with a list; pick_file's single path is wrapped in a one-element
  // list so both go through the same granting loop.
  if (opts.multiple) {
    chosen = app.blocking([&] { return app.dialogs().pick_files(dialog); });
  } else if (auto one = app.blocking([&] { return app.dialogs().pick_file(dialog); })) {
    chosen = std::vector<std::string>{*one};
  }
  if (!chosen) return nullptr;
  json paths = json::array();
  for (const auto& path : *chosen) {
    // A path that is skipped is neither granted nor put in the answer.
    if (!can_hand_over(path)) continue;
    grant_opened_file(grants, path);
    paths.push_back(path);
  }
  // Nothing left that the page can be given: as if cancelled.
  if (paths.empty()) return nullptr;
  return paths;
}

json pn_save_dialog(platform::App& app, const std::shared_ptr<platform::Window>& window, Grants& grants,
                    const DialogOpts& opts) {
  auto dialog = build_file_dialog(window, opts);
  // A start folder is suggested only for an absolute path that is already granted and whose parent
  // differs from itself: "/" is its own parent and gets none. The file name is suggested whether
  // or not the path is granted.
  if (opts.default_path && !opts.default_path->empty()) {
    const auto suggested = suggestion(*opts.default_path);
    if (suggested.is_absolute() && is_granted(grants, *opts.default_path) && suggested.has_parent_path() &&
        suggested.parent_path() != suggested)
      dialog.start_folder = suggested.parent_path().string();
    dialog.file_name = file_name_of(suggested);
  }
  auto chosen = app.blocking([&] { return app.dialogs().save_file(dialog); });
  // A save that is cancelled, or that names a file the page could not be handed, grants nothing
  // and answers null.
  if (!chosen || !can_hand_over(*chosen)) return nullptr;
  grant_file(grants, *chosen);
  return *chosen;
}

json pn_open_folder_dialog(platform::App& app, const std::shared_ptr<platform::Window>& window, Grants& grants,
                           const DialogOpts& opts) {
  platform::FileDialog dialog;
  dialog.owner = window;
  dialog.title = opts.title;
  auto chosen = app.blocking([&] { return app.dialogs().pick_folder(dialog); });
  // Only the chosen folder itself is granted, through grant_folder.
  if (!chosen || !can_hand_over(*chosen)) return nullptr;
  grant_folder(grants, *chosen);
  return *chosen;
}

std::optional<std::string> ask_download_path(platform::App& app, platform::Window& window,
                                             const platform::DownloadRequest& request) {
  platform::FileDialog dialog;
  dialog.title = "Save";
  // The owner is taken from the app by the window's label, because the dialog holds the same kind
  // of shared handle that build_file_dialog stores.
  dialog.owner = app.window(window.label());
  if (!request.suggested_path.empty()) {
    const auto suggested = suggestion(request.suggested_path);
    dialog.file_name = file_name_of(suggested);
    const auto parent = suggested.parent_path();
    // The parent is used only when it is not empty, as for a bare name, and differs from the path
    // itself, as "/" does not.
    if (!parent.empty() && parent != suggested) dialog.start_folder = parent.string();
  }
  // Unlike the page's commands, this call does not go through app.blocking, so the thread that
  // calls it waits until the person answers.
  auto chosen = app.dialogs().save_file(dialog);
  // The webview cannot write a download to a name that is not UTF-8 (it
  // neither finishes nor fails it), and such a name is never granted: the
  // download is refused, as if cancelled, whichever kind it is.
  if (!chosen || !can_hand_over(*chosen)) return std::nullopt;
  // The Grants come from the app's state, because the download handler is not given them as the
  // commands are.
  grant_file(app.state<Grants>(), *chosen);
  return chosen;
}

}  // namespace files
