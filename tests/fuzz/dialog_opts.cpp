// The dialog-options reader (the `opts` argument of the three dialog
// commands), the dialog built from what it read, and the save dialog's use
// of the suggested path.
//
// Input: the `opts` value's JSON text.
//
// Properties: options that read are read the same again from their object
// and their array form as a writer would write them; the dialog keeps no
// extension with a leading full stop and no filter without extensions; the
// save dialog opens in a folder only for a granted suggestion, and its file
// name is one component.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/json_read.hpp"
#include "files/dialogs.hpp"
#include "files/grants.hpp"
#include "fuzz_support.hpp"
#include "unit/fake_app.hpp"

namespace {

using nlohmann::json;

// Dialogs that record what they were asked and cancel.
class Cancelling : public platform::Dialogs {
 public:
  std::optional<platform::FileDialog> asked;
  std::optional<std::string> pick_file(const platform::FileDialog& d) override { return note(d); }
  std::optional<std::vector<std::string>> pick_files(const platform::FileDialog& d) override {
    note(d);
    return std::nullopt;
  }
  std::optional<std::string> pick_folder(const platform::FileDialog& d) override { return note(d); }
  std::optional<std::string> save_file(const platform::FileDialog& d) override { return note(d); }

 private:
  std::optional<std::string> note(const platform::FileDialog& d) {
    asked = d;
    return std::nullopt;
  }
};

// The blocking pool runs at once, on the caller's thread.
class InlineApp : public testing_support::FakeApp {
 public:
  explicit InlineApp(std::shared_ptr<platform::Dialogs> d) : FakeApp(std::move(d)) {}
  void spawn(std::function<void()> fn) override { fn(); }
  void spawn_blocking(std::function<void()> fn) override { fn(); }
};

// The duplicates as the command layer hands them to a record reader.
std::vector<std::string> sorted_duplicates(std::string_view text) {
  auto duplicates = common::json::duplicate_members(text);
  std::sort(duplicates.begin(), duplicates.end());
  return duplicates;
}

json filters_value(const std::vector<files::Filter>& filters, bool as_arrays) {
  json out = json::array();
  for (const auto& f : filters)
    out.push_back(as_arrays ? json::array({f.name, f.extensions})
                            : json{{"name", f.name}, {"extensions", f.extensions}});
  return out;
}

json optional_text(const std::optional<std::string>& t) { return t ? json(*t) : json(nullptr); }

bool same(const files::DialogOpts& a, const files::DialogOpts& b) {
  if (a.multiple != b.multiple || a.title != b.title || a.default_path != b.default_path) return false;
  if (a.filters.size() != b.filters.size()) return false;
  for (std::size_t i = 0; i < a.filters.size(); ++i)
    if (a.filters[i].name != b.filters[i].name || a.filters[i].extensions != b.filters[i].extensions)
      return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text(data, size);
  const json value = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return 0;
  const auto read = files::read_dialog_opts(value, sorted_duplicates(text));
  if (!read) {
    PN_FUZZ_CHECK(!read.error().empty(), "a refusal says why");
    return 0;
  }
  const files::DialogOpts& opts = read.value();

  const json forms[] = {
      json{{"multiple", opts.multiple},
           {"filters", filters_value(opts.filters, false)},
           {"title", optional_text(opts.title)},
           {"defaultPath", optional_text(opts.default_path)}},
      json::array({opts.multiple, filters_value(opts.filters, true), optional_text(opts.title),
                   optional_text(opts.default_path)}),
  };
  for (const json& form : forms) {
    const std::string written = form.dump();
    const auto again = files::read_dialog_opts(form, sorted_duplicates(written));
    PN_FUZZ_CHECK(again.ok() && same(opts, again.value()), written);
  }

  const auto dialog = files::build_file_dialog(nullptr, opts);
  PN_FUZZ_CHECK(dialog.title == opts.title, "the title as given");
  for (const auto& filter : dialog.filters) {
    PN_FUZZ_CHECK(!filter.extensions.empty(), fuzz::shown(filter.name));
    for (const auto& ext : filter.extensions)
      PN_FUZZ_CHECK(!ext.empty() && ext.front() != '.', fuzz::shown(ext));
  }

  auto dialogs = std::make_shared<Cancelling>();
  InlineApp app(dialogs);
  files::Grants grants(std::nullopt, {});
  files::grant_folder(grants, "/home/person/drawings");
  files::grant_file(grants, "/home/person/notes.txt");
  PN_FUZZ_CHECK(files::pn_save_dialog(app, nullptr, grants, opts).is_null(), "cancelled");
  PN_FUZZ_CHECK(dialogs->asked.has_value(), "the dialog was shown");
  const auto& asked = *dialogs->asked;
  const std::string suggested = opts.default_path.value_or("");
  if (asked.start_folder) {
    PN_FUZZ_CHECK(files::is_granted(grants, suggested),
                  fuzz::shown(suggested) + " opens in " + fuzz::shown(*asked.start_folder));
    PN_FUZZ_CHECK(fuzz::lexically_within(suggested, *asked.start_folder), fuzz::shown(*asked.start_folder));
  }
  if (asked.file_name) {
    const std::string& name = *asked.file_name;
    PN_FUZZ_CHECK(!name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos,
                  fuzz::shown(name));
  }
  PN_FUZZ_CHECK(grants.snapshot().files.size() == 1, "a cancelled dialog grants nothing");
  return 0;
}
