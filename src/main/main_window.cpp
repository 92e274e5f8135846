/*
 * Debounced saving of the window `main`'s geometry. Each move or resize bumps a shared generation
 * counter and starts a detached thread that sleeps and then saves only if the counter has not
 * moved since. A drag made of many events therefore saves once, after it stops. The window-state
 * plugin is found among the app's plugins by dynamic cast; without one, nothing is started.
 */
#include "main/main_window.hpp"

#include <chrono>
#include <thread>

namespace shell {

std::atomic<std::uint32_t> window_state_generation{0};

bool is_main_window_label(std::string_view label) { return label == "main"; }

void handle_main_window_event(platform::App& app, const platform::WindowEvent& event,
                              const platform::ThreadStarter& start) {
  using Kind = platform::WindowEvent::Kind;
  if (event.kind != Kind::Moved && event.kind != Kind::Resized) return;
  // fetch_add returns the old value, so adding 1 gives this event's own number; it matches the
  // counter only until the next event.
  const std::uint32_t generation = window_state_generation.fetch_add(1) + 1;

  std::shared_ptr<platform::WindowStatePlugin> plugin;
  for (const auto& p : app.plugins())
    if (auto hit = std::dynamic_pointer_cast<platform::WindowStatePlugin>(p)) plugin = std::move(hit);
  if (!plugin) return;
  auto thread = start([plugin = std::move(plugin), generation]() mutable {
    save_window_state_later(std::move(plugin), generation);
  });
  // Detached because nothing waits for the save; the thread ends by itself after its sleep.
  if (thread) thread->detach();
}

void save_window_state_later(std::shared_ptr<platform::WindowStatePlugin> plugin, std::uint32_t generation) {
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  if (window_state_generation.load() == generation) plugin->post_save(platform::state_flags::all);
}

}  // namespace shell
