/*
 * Builds and handles the shell's page windows. build_app_window fills a description with the page
 * scripts and handlers. Navigation and new-window requests split URLs into internal ones the
 * window keeps and outside ones handed to the system opener. Popups take their labels from a
 * shared counter. Once a popup is ready, its requested size and position are scaled to physical
 * pixels, and place_popup moves it onto a monitor when none shows enough of it. The handlers
 * capture the app by reference, so the app must outlive these windows.
 */
#include "pages/app_window.hpp"

#include <algorithm>
#include <cmath>

#include "files/dialogs.hpp"
#include "pages/flags.hpp"
#include "platform/numbers.hpp"
#include "platform/opener.hpp"
#include "protocol/urls.hpp"

namespace resources {
extern const std::string_view bridge_js;
}

namespace pages {

std::atomic<std::uint32_t> popup_counter{0};

namespace {

constexpr double kMinWidth = 960;
constexpr double kMinHeight = 600;

void open_outside(platform::App& app, const std::string& url) {
  (void)app.opener().open_url(url);  // a failure is ignored: the window stays put either way
}

// Length of the shared span of two intervals, negative when they are apart. Example: 0..100 and
// 90..150 give min(100,150) - max(0,90) = 10.
std::int64_t overlap(std::int64_t a, std::int64_t a_len, std::int64_t b, std::int64_t b_len) {
  return std::min(a + a_len, b + b_len) - std::max(a, b);
}

}  // namespace

void add_shell_page_scripts(platform::App& app, platform::WindowDesc& desc) {
  desc.shell_page = true;
  // The flags go first, so window.__pnShellFlags exists before the bridge runs; state<ShellFlags>
  // needs the record already registered.
  desc.init_scripts.push_back(app.state<ShellFlags>().script);
  desc.init_scripts.emplace_back(resources::bridge_js);
}

platform::WindowDesc build_app_window(platform::App& app, const std::string& label, const std::string& url,
                                      const std::string& title) {
  platform::WindowDesc desc;
  desc.label = label;
  desc.url = url;
  desc.title = title;
  add_shell_page_scripts(app, desc);
  // The title is captured by value because the caller's string may be gone when a popup is
  // requested.
  desc.on_new_window = [&app, title](const platform::NewWindowRequest& request) {
    return handle_new_window(app, title, request);
  };
  desc.on_download = [&app](platform::Window& window, const platform::DownloadRequest& request) {
    return files::ask_download_path(app, window, request);
  };
  desc.on_title_change = handle_title_change;
  desc.min_inner_size = platform::LogicalSize{kMinWidth, kMinHeight};
  desc.on_navigation = [&app](const std::string& target) { return handle_navigation(app, target); };
  return desc;
}

platform::Status focus_window(platform::Window& window) {
  (void)window.unminimize();
  (void)window.show();
  // Unminimize and show results are discarded; only focus decides the status.
  return window.focus();
}

bool handle_navigation(platform::App& app, const std::string& url) {
  // An internal URL loads in place; any other goes to the opener, and false blocks the window's
  // own navigation.
  if (protocol::is_internal_url(url)) return true;
  open_outside(app, url);
  return false;
}

std::shared_ptr<platform::Window> handle_new_window(platform::App& app, const std::string& opener_title,
                                                    const platform::NewWindowRequest& request) {
  if (!protocol::is_internal_url(request.url)) {
    open_outside(app, request.url);
    return nullptr;
  }
  // fetch_add returns the old value, so the first popup is "popup-0"; being atomic, it never gives
  // two popups the same label.
  const std::uint32_t n = popup_counter.fetch_add(1);
  platform::WindowDesc desc;
  desc.label = "popup-" + std::to_string(n);
  desc.url = request.url;
  desc.title = opener_title;
  desc.opener = request.opener;
  desc.on_title_change = handle_title_change;
  desc.on_download = [&app](platform::Window& window, const platform::DownloadRequest& download) {
    return files::ask_download_path(app, window, download);
  };
  desc.on_popup_ready = [&app](platform::Window& popup, const platform::PopupFeatures& features) {
    // Falls back to 1.0 when the scale cannot be read. Example: a requested width of 400 at scale
    // 1.5 gives 600 physical pixels, rounded to nearest.
    const double scale = popup.scale_factor().ok() ? popup.scale_factor().value() : 1.0;
    if (features.size)
      (void)popup.set_inner_size({platform::numbers::nearest<std::uint32_t>(features.size->width * scale),
                                  platform::numbers::nearest<std::uint32_t>(features.size->height * scale)});
    if (features.position)
      (void)popup.set_outer_position({platform::numbers::nearest<std::int32_t>(features.position->x * scale),
                                      platform::numbers::nearest<std::int32_t>(features.position->y * scale)});
    // Runs after the requested size and position are applied, so placement judges where the popup
    // actually ended up.
    place_popup(app, popup);
  };
  auto built = app.build_window(std::move(desc));
  // A failed build returns null, and the page's open request is refused.
  if (!built) return nullptr;
  return built.value();
}

void handle_title_change(platform::Window& window, const std::string& title) {
  if (!title.empty()) (void)window.set_title(title);
}

std::optional<Rect> popup_placement(const Rect& popup, const std::vector<platform::Monitor>& monitors,
                                    const std::optional<platform::Monitor>& target) {
  for (const auto& m : monitors) {
    const auto across = overlap(m.position.x, m.size.width, popup.x, popup.width);
    const auto down = overlap(m.position.y, m.size.height, popup.y, popup.height);
    // One monitor showing at least 64 wide and 32 high of the popup is enough to keep it. Example:
    // monitor 0..1920 and a popup at x 1880, 400 wide, overlap by 40 across, so that monitor does
    // not count.
    if (across >= 64 && down >= 32) return std::nullopt;
  }
  if (!target) return std::nullopt;
  const std::int64_t tw = target->size.width, th = target->size.height;
  Rect placed;
  // Each side shrinks independently to the target's size, so the centring offsets below are never
  // negative.
  placed.width = std::min(popup.width, tw);
  placed.height = std::min(popup.height, th);
  // Floor division: a popup larger than the monitor never gets here with a
  // negative remainder, but keep the rounding exact for odd sizes.
  auto floor_half = [](std::int64_t v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); };
  // Example: target at x 1920 and 1920 wide with a popup 800 wide gives x = 1920 + 560 = 2480.
  placed.x = target->position.x + floor_half(tw - placed.width);
  placed.y = target->position.y + floor_half(th - placed.height);
  return placed;
}

std::optional<platform::Monitor> popup_target(platform::App& app) {
  if (auto main = app.window("main")) {
    // The query can succeed and still report no monitor; both cases fall through to the primary
    // monitor.
    if (auto current = main->current_monitor(); current.ok() && current.value()) return current.value();
  }
  return app.primary_monitor();
}

void place_popup(platform::App& app, platform::Window& popup) {
  auto pos = popup.outer_position();
  auto size = popup.outer_size();
  // If either query fails, the popup is left where it is.
  if (!pos || !size) return;
  const Rect rect{pos->x, pos->y, size->width, size->height};
  auto placed = popup_placement(rect, app.monitors(), popup_target(app));
  if (!placed) return;
  using platform::numbers::clamped;
  (void)popup.set_outer_size({clamped<std::uint32_t>(placed->width), clamped<std::uint32_t>(placed->height)});
  (void)popup.set_outer_position({clamped<std::int32_t>(placed->x), clamped<std::int32_t>(placed->y)});
}

}  // namespace pages
