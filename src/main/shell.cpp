/*
 * Wires and runs the shell. shell_main registers plugins, the opener, dialogs, the updater, the
 * plenwick scheme, the command handler and the setup hook on a builder, then runs it with a
 * context built on a separate thread. Plugin order matters: the single-instance plugin comes
 * first, so a second start hands over and ends before the window-state plugin reads its file.
 * Command handling layers the optional test overrides: before_dispatch sees each command first,
 * and only when it declines does the dispatcher, or its replacement, run.
 */
#include "main/shell.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "account/sign_in.hpp"
#include "build_config.hpp"
#include "control/commands.hpp"
#include "main/context.hpp"
#include "main/dispatcher.hpp"
#include "main/main_window.hpp"
#include "main/second_instance.hpp"
#include "main/setup.hpp"
#include "platform/builder.hpp"
#include "platform/process_limits.hpp"
#include "platform/single_instance.hpp"
#include "platform/updater.hpp"
#include "platform/window_state.hpp"
#include "protocol/site.hpp"

namespace shell {
namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

[[noreturn]] void die(const std::string& message) {
  std::fputs(message.c_str(), stderr);
  std::fputc('\n', stderr);
  // _Exit neither flushes stdio nor runs exit handlers, so the message is flushed by hand first.
  std::fflush(stderr);
  std::_Exit(1);
}

// Builds the context on a thread of its own with an 8 MiB stack and waits.
platform::Context context_on_thread() {
  // Holds what the thread writes; the join orders that write before the move out of it.
  struct Job {
    platform::Context context;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // Set on the attributes before create; destroying them after create does not affect the running
  // thread.
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  const int rc = pthread_create(
      &thread, &attr,
      [](void* arg) -> void* {
        static_cast<Job*>(arg)->context = generated_context();
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  // pthread_create returns its error number instead of setting errno, hence strerror(rc).
  if (rc != 0) die(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  // Blocks the caller until the context is built, so context_on_thread is synchronous despite the
  // thread.
  pthread_join(thread, nullptr);
  return std::move(job.context);
}

}  // namespace

int shell_main(int argc, char** argv, const ShellOverrides& overrides) {
  // Raised before any plugin or window opens files.
  platform::raise_open_file_limit();
  platform::Builder builder;
  // First of all plugins: a second start hands over and ends inside it,
  // before the window-state plugin reads its file.
  builder.plugin(platform::make_single_instance_plugin(
      [](platform::App& app, std::vector<std::string> args, std::string working_folder) {
        handle_second_instance(app, args, working_folder);
      }));
  builder.plugin(std::make_shared<platform::WindowStatePlugin>(".window-state.json", platform::state_flags::all,
                                                               is_main_window_label));
  // Ends the sign-in polls when the event loop ends.
  builder.plugin(account::sign_in_plugin());
  // Stops the control server when the event loop ends; no hand-off reaches
  // the application after that.
  builder.plugin(control::control_plugin());
  // An empty override falls back to the system's opener; the dialogs follow the same rule.
  builder.opener(overrides.opener ? overrides.opener : platform::make_system_opener());
  builder.dialogs(overrides.dialogs ? overrides.dialogs : platform::make_native_dialogs());
  builder.plugin(platform::make_updater_plugin(platform::UpdaterSettings{build_config::bundle_type, {}, {}, {}}));
  builder.scheme("plenwick", protocol::site_protocol_handler);

  platform::CommandHandler dispatch = dispatch_command;
  if (overrides.replace_dispatch) dispatch = overrides.replace_dispatch;
  if (overrides.before_dispatch) {
    // Both handlers are captured by copy. request goes to first by const reference, so it is still
    // whole when moved into dispatch.
    builder.on_command([first = overrides.before_dispatch, dispatch](platform::App& app, platform::CommandRequest request,
                                                                     platform::CommandResponder responder) {
      if (first(app, request, responder)) return true;
      return dispatch(app, std::move(request), std::move(responder));
    });
  } else {
    builder.on_command(dispatch);
  }
  builder.setup(setup_shell);

  // The context is built first, and run then blocks on the calling thread until the event loop
  // ends.
  auto result = builder.run(context_on_thread(), argc, argv);
  if (!result) die("Plenwick desktop shell failed to start: " + result.error());
  return result.value();
}

}  // namespace shell
