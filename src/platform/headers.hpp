// HTTP-style header lists, kept in order; names compare without regard to case.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// Declared ahead of Headers so that find() can use it; the inline definition follows the class.
bool header_name_equal(std::string_view a, std::string_view b);

class Headers {
 public:
  using Entry = std::pair<std::string, std::string>;

  // Duplicates are kept in order, so a name added twice appears twice in entries().
  void add(std::string name, std::string value) { entries_.emplace_back(std::move(name), std::move(value)); }
  // The first value of a header, or none.
  std::optional<std::string_view> find(std::string_view name) const {
    // A linear scan in insertion order: for repeated names, only the earliest value is found.
    for (const auto& [n, v] : entries_)
      if (header_name_equal(n, name)) return std::string_view(v);
    return std::nullopt;
  }
  const std::vector<Entry>& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }

 private:
  std::vector<Entry> entries_;
};

inline bool header_name_equal(std::string_view a, std::string_view b) {
  // Different lengths can never match, which also keeps the indexed loop in range for both views.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    // Only ASCII A–Z fold, so "Content-Type" equals "content-type", but every other byte must
    // match exactly.
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace platform
