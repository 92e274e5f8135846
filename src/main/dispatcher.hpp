// The one handler of page commands: the 31 `pn_` commands of the page
// interface, matched by exact name and handed to their owners.
#pragma once

#include "platform/app.hpp"
#include "platform/command.hpp"
#include "platform/window.hpp"

namespace shell {

// Main thread (where the platform delivers every command). True for each of
// the 31 names, whatever then happens to the command: it answers through the
// responder exactly once, argument failures included. False for any other
// name, with the request left unanswered for the platform.
//
// A command that runs at once reads its inputs and answers before this
// returns. A task command is started on app.spawn() and answered from there;
// it reads its inputs on the worker, and nothing keeps a handle on it.
bool dispatch_command(platform::App& app, platform::CommandRequest request,
                      platform::CommandResponder responder);

// The window follows the page's element fullscreen: sets the state to `on`
// when the window reports another state, or, when it cannot tell, only to go
// fullscreen. A failure to set it is ignored. Main thread.
void pn_set_fullscreen(platform::Window& window, bool on);

}  // namespace shell
