// Suite mode's shared record. The window commands and places join it when
// suite mode is built; for now the record holds what the setup hook gives it.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.hpp"

namespace windows {

class Suite {
 public:
  Suite(std::filesystem::path root, std::optional<std::filesystem::path> places_path,
        std::map<std::string, nlohmann::json> places, bool suite)
      : root(std::move(root)), places_path(std::move(places_path)), suite(suite), places_(std::move(places)) {}

  const std::filesystem::path root;
  const std::optional<std::filesystem::path> places_path;
  std::atomic<std::uint32_t> next_window{1};
  const bool suite;

  // Files handed to an application window when it was opened, taken once by
  // that window. Returns the list for the label and removes it.
  std::vector<std::string> take_window_paths(const std::string& label) {
    std::lock_guard lock(window_paths_mutex_);
    auto it = window_paths_.find(label);
    if (it == window_paths_.end()) return {};
    auto paths = std::move(it->second);
    window_paths_.erase(it);
    return paths;
  }
  void set_window_paths(const std::string& label, std::vector<std::string> paths) {
    std::lock_guard lock(window_paths_mutex_);
    window_paths_[label] = std::move(paths);
  }

 private:
  std::mutex window_paths_mutex_;
  std::map<std::string, std::vector<std::string>> window_paths_;
  std::mutex places_mutex_;
  std::map<std::string, nlohmann::json> places_;  // application name -> place, as read
};

// The hub guard of the control-server commands: only the window `main` of a
// suite build passes.
inline platform::Status require_hub(bool suite, std::string_view caller_label) {
  if (!suite) return platform::fail("off: not the suite");
  if (caller_label != "main") return platform::fail("not_allowed: only the hub");
  return platform::ok();
}

}  // namespace windows
