// The sign-in window: one small window of the shell's own, labelled
// `account`, on the built-in sign-in page (served by the plenwick scheme at
// /.shell/account.html), which follows every pushed account status.
#pragma once

#include <string>

#include "account/account.hpp"
#include "platform/app.hpp"
#include "platform/result.hpp"
#include "platform/window.hpp"

namespace account {

inline constexpr const char* kAccountWindow = "account";

// The description of a new sign-in window: the page's address, the title
// "Sign in to {host}", 460 by 520 inside, the shell flags and bridge scripts
// and none of the shell's handlers; `parent` (the window `main`, when it is
// open) keeps it above that window. Main thread.
platform::WindowDesc account_window_desc(platform::App& app, std::shared_ptr<platform::Window> parent);

// pn_account_window. With sign-in off: "off: this build has no sign-in". An
// open sign-in window is un-minimized and given the focus (only a failure to
// focus is reported) and keeps its page; otherwise a new one is built, over
// `main` when that is open. Main thread.
platform::Status pn_account_window(platform::App& app, const Account& account);

}  // namespace account
