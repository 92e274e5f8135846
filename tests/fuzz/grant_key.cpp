// Grant keys of raw paths (any bytes, as dialogs, launch files and the page
// give them), and the grants made and checked with them.
//
// Input: two strings (libFuzzer's FuzzedDataProvider), a path to grant and a
// path to check, then one byte: grant the first as a file, a folder, or an
// opened file.
//
// Properties: a key is absolute, holds no ".." component and no NUL, has no
// trailing "/", is valid UTF-8 and is its own key; a checked path passes only
// when it is the granted path or lies beneath a granted folder, walked
// lexically.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>

#include "files/grants.hpp"
#include "fuzz_support.hpp"
#include "platform/text.hpp"

namespace {

void check_key(const std::string& path) {
  const auto key = files::grant_key(path);
  if (!key) return;
  const std::string shown = fuzz::shown(path) + " -> " + fuzz::shown(*key);
  PN_FUZZ_CHECK(!key->empty() && key->front() == '/', shown);
  PN_FUZZ_CHECK(key->find('\0') == std::string::npos, shown);
  PN_FUZZ_CHECK(key->back() != '/', shown);
  PN_FUZZ_CHECK(platform::text::is_valid_utf8(*key), shown);
  for (const auto& part : fuzz::split(*key, '/')) PN_FUZZ_CHECK(part != "..", shown);
  PN_FUZZ_CHECK(files::grant_key(*key) == key, shown);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  const std::string granted = provider.ConsumeRandomLengthString();
  const std::string checked = provider.ConsumeRandomLengthString();
  const std::uint8_t how = provider.ConsumeIntegral<std::uint8_t>() % 3;

  check_key(granted);
  check_key(checked);

  files::Grants grants(std::nullopt, {});
  if (how == 0) files::grant_file(grants, granted);
  if (how == 1) files::grant_folder(grants, granted);
  if (how == 2) files::grant_opened_file(grants, granted);
  const auto list = grants.snapshot();
  PN_FUZZ_CHECK(list.files.size() + list.dirs.size() <= 2, "one grant gives at most two entries");
  for (const auto& entry : list.files) PN_FUZZ_CHECK(files::grant_key(granted) == entry, fuzz::shown(entry));
  for (const auto& entry : list.dirs)
    PN_FUZZ_CHECK(fuzz::lexically_within(granted, entry), fuzz::shown(entry));

  if (files::is_granted(grants, checked)) {
    const std::string shown = fuzz::shown(granted) + " covers " + fuzz::shown(checked);
    bool by_file = false;
    for (const auto& entry : list.files) by_file = by_file || files::grant_key(checked) == entry;
    bool by_folder = false;
    for (const auto& entry : list.dirs) by_folder = by_folder || fuzz::lexically_within(checked, entry);
    PN_FUZZ_CHECK(by_file || by_folder, shown);
    PN_FUZZ_CHECK(files::require_granted(grants, checked).ok(), shown);
  } else {
    PN_FUZZ_CHECK(!files::require_granted(grants, checked).ok(), fuzz::shown(checked));
  }
  return 0;
}
