// The control targets' check: the fuzzing set-up's PN_FUZZ_CHECK where it is
// there, else the same thing here (the property and the detail go to the
// standard error stream, then abort() keeps the input).
#pragma once

#if __has_include("fuzz_support.hpp")
#include "fuzz_support.hpp"
#else
#include <cstdio>
#include <cstdlib>
#include <string>
#define PN_FUZZ_CHECK(condition, detail)                                                \
  do {                                                                                  \
    if (!(condition)) {                                                                 \
      std::fprintf(stderr, "%s:%d: property failed: %s\n  %s\n", __FILE__, __LINE__,   \
                   #condition, std::string(detail).c_str());                            \
      std::abort();                                                                     \
    }                                                                                   \
  } while (0)
#endif
