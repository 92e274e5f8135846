# The tests that the sanitizer presets run (scripts/test-sanitizers.sh): those
# labelled `asan` (AddressSanitizer with UndefinedBehaviorSanitizer) or `tsan`
# (ThreadSanitizer). The stage builds only the target `sanitizer_tests`, which
# depends on the programs those tests run.
#
#   plenwick_sanitize(<asan|tsan>... [TESTS <test>...] [GTEST <target>] [NEEDS <target>...])
#
# labels the tests (added in the calling folder), or every test that
# gtest_discover_tests finds in <target> (called before, in the same folder),
# and makes `sanitizer_tests` build <target> and the NEEDS targets.
if(NOT TARGET sanitizer_tests)
  add_custom_target(sanitizer_tests)
endif()

function(plenwick_sanitize)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "GTEST" "TESTS;NEEDS")
  set(labels ${arg_UNPARSED_ARGUMENTS})
  if(NOT labels)
    message(FATAL_ERROR "plenwick_sanitize: name asan, tsan or both")
  endif()
  foreach(label ${labels})
    if(NOT label MATCHES "^(asan|tsan)$")
      message(FATAL_ERROR "plenwick_sanitize: unknown sanitizer label `${label}` (asan or tsan)")
    endif()
  endforeach()
  if(arg_TESTS)
    set_property(TEST ${arg_TESTS} APPEND PROPERTY LABELS ${labels})
  endif()
  if(arg_GTEST)
    # The discovered tests exist only when ctest reads the folder: label them
    # from a file it includes after gtest_discover_tests' own, which lists them
    # in <target>_TESTS. (gtest_discover_tests' PROPERTIES cannot carry a list.)
    set(script "${CMAKE_CURRENT_BINARY_DIR}/${arg_GTEST}_sanitize.cmake")
    file(WRITE "${script}"
      "if(DEFINED ${arg_GTEST}_TESTS)\n"
      "  set_tests_properties(\${${arg_GTEST}_TESTS} PROPERTIES LABELS \"${labels}\")\n"
      "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
    list(APPEND arg_NEEDS ${arg_GTEST})
  endif()
  if(arg_NEEDS)
    add_dependencies(sanitizer_tests ${arg_NEEDS})
  endif()
endfunction()
