// Saving the main window's state: the window-state plugin's filter and the
// delayed save after the window `main` moves or is resized.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/app.hpp"
#include "platform/threads.hpp"
#include "platform/window.hpp"
#include "platform/window_state.hpp"

namespace shell {

// Counts the moves and resizes of the window `main`; wraps around. A delayed
// save writes only when no event came after the one that started it.
extern std::atomic<std::uint32_t> window_state_generation;

// The window-state plugin's filter: true exactly for the label "main" (byte
// for byte).
bool is_main_window_label(std::string_view label);

// Main thread: the event handler of the window `main`. Each move or resize
// advances window_state_generation and starts a thread (with `start`) that
// runs save_window_state_later with the new value; other events are ignored.
// When no thread can be had, this event saves nothing: the next move or
// resize saves instead, and the plugin saves at exit in any case.
void handle_main_window_event(platform::App& app, const platform::WindowEvent& event,
                              const platform::ThreadStarter& start = platform::start_thread);

// Its own thread: sleeps 700 ms, then, when window_state_generation still
// equals `generation`, has the plugin save every window's state (flags 63)
// on the main thread. The thread holds the plugin, never the application,
// so it may outlive the event loop harmlessly.
void save_window_state_later(std::shared_ptr<platform::WindowStatePlugin> plugin, std::uint32_t generation);

}  // namespace shell
