/*
 * Builds the flags script as JavaScript text; Object.freeze keeps pages from changing the two
 * flags.
 */
#include "pages/flags.hpp"

namespace pages {

std::string flags_script(bool account, bool suite) {
  return std::string("window.__pnShellFlags=Object.freeze({account:") + (account ? "true" : "false") +
         ",suite:" + (suite ? "true" : "false") + "});";
}

}  // namespace pages
