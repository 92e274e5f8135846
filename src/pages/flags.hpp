// The shell flags: the script that tells every page of the shell's own
// windows which parts of the bridge it keeps.
#pragma once

#include <string>

namespace pages {

// Shared record: the script that defines window.__pnShellFlags, run ahead of
// the bridge in every window built for the shell's own pages. Built once at
// setup and never changed.
struct ShellFlags {
  std::string script;
};

// "window.__pnShellFlags=Object.freeze({account:A,suite:S});"
std::string flags_script(bool account, bool suite);

}  // namespace pages
