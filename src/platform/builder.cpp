/*
 * Collects the application's parts into parts_, which run later moves whole into the backend.
 * Every setter returns the builder so calls can be chained. A later call of a single-valued setter
 * replaces the earlier value.
 */
#include "platform/builder.hpp"

#include <algorithm>

namespace platform {

Builder& Builder::plugin(std::shared_ptr<Plugin> plugin) {
  // Matched by name(): a replacement takes the earlier plugin's place in the list, so plugins
  // still initialize in the order of first registration.
  auto same = std::find_if(parts_.plugins.begin(), parts_.plugins.end(),
                           [&](const auto& p) { return p->name() == plugin->name(); });
  if (same != parts_.plugins.end())
    *same = std::move(plugin);
  else
    parts_.plugins.push_back(std::move(plugin));
  return *this;
}

// Appended in call order, with no check for a repeated name.
Builder& Builder::scheme(std::string name, SchemeHandler handler) {
  parts_.schemes.emplace_back(std::move(name), std::move(handler));
  return *this;
}

Builder& Builder::on_command(CommandHandler handler) {
  parts_.commands = std::move(handler);
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  parts_.setup = std::move(hook);
  return *this;
}

Builder& Builder::opener(std::shared_ptr<Opener> opener) {
  parts_.opener = std::move(opener);
  return *this;
}

Builder& Builder::dialogs(std::shared_ptr<Dialogs> dialogs) {
  parts_.dialogs = std::move(dialogs);
  return *this;
}

Builder& Builder::credentials(std::shared_ptr<CredentialStore> credentials) {
  parts_.credentials = std::move(credentials);
  return *this;
}

}  // namespace platform
