// The windows that show the shell's own pages, and what their pages may open.
// Below the subsystems that open such windows (the window `main`, suite
// application windows, the sign-in window); above the download dialog of
// files, which every one of them uses.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/app.hpp"
#include "platform/geometry.hpp"
#include "platform/result.hpp"
#include "platform/window.hpp"

namespace pages {

// Numbers the popups of a run: "popup-0", "popup-1", ... Never reset.
extern std::atomic<std::uint32_t> popup_counter;

// Marks `desc` as one of the shell's own pages and gives it the flags script
// (the record pages::ShellFlags, which must be registered) and then the
// bridge script, both for the top frame only. Main thread.
void add_shell_page_scripts(platform::App& app, platform::WindowDesc& desc);

// A window description for one of the shell's own pages (the window `main`,
// application windows): the flags and bridge scripts, the smallest size and
// the navigation, new-window, title and download handlers. The caller adds
// size, position and maximized, then builds it. Main thread.
platform::WindowDesc build_app_window(platform::App& app, const std::string& label, const std::string& url,
                                      const std::string& title);

// Un-minimizes the window, shows it and gives it the focus; only a failure
// to focus is reported. Main thread.
platform::Status focus_window(platform::Window& window);

// True lets the window load the URL; any other URL goes to the default
// handler of the system and the window stays where it is.
bool handle_navigation(platform::App& app, const std::string& url);

// Opens a popup for an internal URL (with the title of the window that asked),
// or hands an outside URL to the system and refuses.
std::shared_ptr<platform::Window> handle_new_window(platform::App& app, const std::string& opener_title,
                                                    const platform::NewWindowRequest& request);

// The window follows its page's title; an empty title keeps the last one.
void handle_title_change(platform::Window& window, const std::string& title);

// Where a new popup should go so it can be seen. All in physical pixels.
struct Rect {
  std::int64_t x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};
// None: the popup stays where it is (some monitor shows at least 64 by 32 of
// it, or there is no target). Otherwise the popup's new size and place:
// shrunk to fit the target monitor and centred on it.
std::optional<Rect> popup_placement(const Rect& popup, const std::vector<platform::Monitor>& monitors,
                                    const std::optional<platform::Monitor>& target);

// The monitor a popup that no monitor shows moves to: the monitor of the
// window `main`, else the primary monitor; none when neither can be had.
std::optional<platform::Monitor> popup_target(platform::App& app);

// Applies popup_placement to a built popup, with popup_target. Failures leave
// the popup alone.
void place_popup(platform::App& app, platform::Window& popup);

}  // namespace pages
