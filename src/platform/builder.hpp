// Building and running the application.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/app.hpp"
#include "platform/command.hpp"
#include "platform/context.hpp"
#include "platform/scheme.hpp"

namespace platform {

class CredentialStore;
class Dialogs;
class Opener;

class Builder {
 public:
  // Registering a plugin of a name already registered replaces the earlier one.
  Builder& plugin(std::shared_ptr<Plugin> plugin);
  Builder& scheme(std::string name, SchemeHandler handler);
  Builder& on_command(CommandHandler handler);
  Builder& setup(SetupHook hook);
  // The opener and dialog plugins; the backend's own when not set.
  Builder& opener(std::shared_ptr<Opener> opener);
  Builder& dialogs(std::shared_ptr<Dialogs> dialogs);
  // The secret store; the backend's own (the system's) when not set.
  Builder& credentials(std::shared_ptr<CredentialStore> credentials);

  // Builds the application, runs the setup hook when the loop is ready and
  // runs the event loop on the calling thread (the main thread) until the last
  // window has closed. Returns the exit code (0), or the error that stopped
  // the start (a plugin, or the setup hook).
  Result<int> run(Context context, int argc, char** argv);

  struct Parts {
    std::vector<std::shared_ptr<Plugin>> plugins;
    std::vector<std::pair<std::string, SchemeHandler>> schemes;
    CommandHandler commands;
    SetupHook setup;
    std::shared_ptr<Opener> opener;
    std::shared_ptr<Dialogs> dialogs;
    std::shared_ptr<CredentialStore> credentials;
  };

 private:
  Parts parts_;
};

// The backend's entry point (src/platform/gtk).
Result<int> run_application(Builder::Parts parts, Context context, int argc, char** argv);

// Inline, so the reference to the backend comes from the caller's object
// file: static libraries link in order, and the backend comes after the
// platform's users but before the platform itself.
inline Result<int> Builder::run(Context context, int argc, char** argv) {
  return run_application(std::move(parts_), std::move(context), argc, argv);
}

}  // namespace platform
