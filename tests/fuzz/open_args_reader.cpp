// The `args` of pn_windows_open (OpenArgs), as the command layer hands them
// to the reader: the value and the members its text names twice.
//
// Input: the `args` value's JSON text.
//
// Properties: a refusal says why; one of the three members named twice in an
// object is refused; arguments that read are read the same again from their
// object and their array form as a writer would write them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/json_read.hpp"
#include "fuzz_support.hpp"
#include "windows/suite.hpp"

namespace {

using nlohmann::json;

std::vector<std::string> sorted_duplicates(std::string_view text) {
  auto duplicates = common::json::duplicate_members(text);
  std::sort(duplicates.begin(), duplicates.end());
  return duplicates;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text(data, size);
  const json value = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return 0;
  const auto duplicates = sorted_duplicates(text);
  const auto read = windows::read_open_args(value, duplicates);
  if (!read) {
    PN_FUZZ_CHECK(!read.error().empty(), "a refusal says why");
    return 0;
  }
  if (value.is_object())
    for (const char* member : {"/app", "/paths", "/search"})
      PN_FUZZ_CHECK(std::find(duplicates.begin(), duplicates.end(), member) == duplicates.end(), member);

  const auto& args = read.value();
  const json forms[] = {
      json{{"app", args.app}, {"paths", args.paths}, {"search", args.search}},
      json::array({args.app, args.paths, args.search}),
  };
  for (const json& form : forms) {
    const std::string written = form.dump();
    const auto again = windows::read_open_args(form, sorted_duplicates(written));
    PN_FUZZ_CHECK(
        again.ok() && again->app == args.app && again->paths == args.paths && again->search == args.search,
        written);
  }
  return 0;
}
