// The program's entry: wires the shell together and runs the event loop.
#pragma once

#include <functional>
#include <memory>

#include "platform/command.hpp"
#include "platform/dialogs.hpp"
#include "platform/opener.hpp"

namespace shell {

// Stand-ins for the parts that need a person, and a way to see commands
// before the dispatcher does. Only tests set these; the program uses none.
struct ShellOverrides {
  std::shared_ptr<platform::Opener> opener;
  std::shared_ptr<platform::Dialogs> dialogs;
  // Sees every command first, without a copy of it; returning true means it
  // took the command (and answers it through the responder).
  std::function<bool(platform::App&, const platform::CommandRequest&, const platform::CommandResponder&)>
      before_dispatch;
  // When set, replaces dispatch_command for every command that
  // before_dispatch did not take.
  platform::CommandHandler replace_dispatch;
};

// Registers the plugins, the plenwick scheme, the command handler and the
// setup hook, builds the application context on a thread with an 8 MiB
// stack, and runs the event loop on the calling thread. Returns the exit code
// once the last window has closed; a failure to start ends the process with
// "Plenwick desktop shell failed to start: {error}" on standard error.
int shell_main(int argc, char** argv, const ShellOverrides& overrides = {});

}  // namespace shell
