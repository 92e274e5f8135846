// The UTF-8 repair (every maximal invalid subpart becomes one U+FFFD) and the
// UTF-8 check, against ICU's conversion as the reference; and the lower-casing
// of names for listing order, which repairs the same way.
//
// Properties: a repaired text is valid UTF-8, equals the input exactly when
// that was valid, and matches ICU's conversion with substitution; the check
// agrees with ICU; lower-cased text is valid UTF-8 and the same for a text
// and its repair; listing order puts folders first, then names by their
// lower-cased bytes, and loses no entry.
#include <unicode/ustring.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "files/file_commands.hpp"
#include "fuzz_support.hpp"
#include "platform/text.hpp"

namespace {

// ICU's UTF-16 for the bytes, each ill-formed subpart replaced by U+FFFD;
// `valid` tells whether none was.
std::u16string icu_utf16(std::string_view bytes, bool& valid) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  int32_t substitutions = 0;
  u_strFromUTF8WithSub(nullptr, 0, &length, bytes.data(), static_cast<int32_t>(bytes.size()), 0xFFFD, nullptr,
                       &status);
  std::u16string out(static_cast<std::size_t>(length), u'\0');
  status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(out.data(), length, nullptr, bytes.data(), static_cast<int32_t>(bytes.size()), 0xFFFD,
                       &substitutions, &status);
  PN_FUZZ_CHECK(U_SUCCESS(status), u_errorName(status));
  valid = substitutions == 0;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::text(data, size);
  const std::string shown = fuzz::shown(input);
  const bool valid = platform::text::is_valid_utf8(input);
  const std::string repaired = platform::text::utf8_lossy(input);

  PN_FUZZ_CHECK(platform::text::is_valid_utf8(repaired), shown + " -> " + fuzz::shown(repaired));
  PN_FUZZ_CHECK(valid == (repaired == input), shown);
  PN_FUZZ_CHECK(platform::text::utf8_lossy(repaired) == repaired, shown);

  bool icu_valid = false;
  const std::u16string reference = icu_utf16(input, icu_valid);
  PN_FUZZ_CHECK(icu_valid == valid, shown);
  bool repaired_valid = false;
  PN_FUZZ_CHECK(icu_utf16(repaired, repaired_valid) == reference, shown + " -> " + fuzz::shown(repaired));

  const std::string lower = files::unicode_lower(input);
  PN_FUZZ_CHECK(platform::text::is_valid_utf8(lower), shown + " -> " + fuzz::shown(lower));
  PN_FUZZ_CHECK(files::unicode_lower(repaired) == lower, shown);

  // The input as a listing: names between "/", those that begin with "d"
  // being folders.
  std::vector<files::ListingEntry> entries;
  for (const auto& name : fuzz::split(input, '/'))
    entries.push_back({platform::text::utf8_lossy(name), !name.empty() && name.front() == 'd'});
  auto sorted = entries;
  files::listing_order(sorted);
  PN_FUZZ_CHECK(sorted.size() == entries.size(), shown);
  for (std::size_t i = 1; i < sorted.size(); ++i) {
    const auto& a = sorted[i - 1];
    const auto& b = sorted[i];
    PN_FUZZ_CHECK(a.dir >= b.dir, shown);
    if (a.dir == b.dir)
      PN_FUZZ_CHECK(files::unicode_lower(a.name) <= files::unicode_lower(b.name),
                    fuzz::shown(a.name) + " " + fuzz::shown(b.name));
  }
  return 0;
}
