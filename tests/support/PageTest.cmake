# plenwick_page_test(<name> DIR <app folder>
#                    [SHELL_JSON <file> | SHELL_JSON_TEXT <text>] [PARAMS <json object>]
#                    [DIALOGS <file>] [RECORDER] [SERIAL] [TIMEOUT <seconds>]
#                    [ENV <NAME=VALUE>...] [COPY <SRC=DEST>...] [ARGS <shell argument>...]
#                    [WEBSITE] [SECRET_SERVICE real|none] [LABELS <label>...])
#
# Registers one CTest test that runs the page test in DIR (its index.html is
# the window `main`'s start page) in testshell through run_page_test.py.
# Relative paths are taken from the calling CMakeLists.txt's folder. The
# shell gets TIMEOUT seconds (default 90); CTest's TIMEOUT is 60 more, so the
# driver reports a hang itself. SERIAL runs the test alone (CTest RUN_SERIAL):
# for tests that act as a person on the shared display (xdotool typing into
# a dialog), where another test's new window could take the focus. See
# README.md. WEBSITE starts the test website (website.py) for the run and
# sends the shell's requests through its proxy; SECRET_SERVICE runs the shell
# on a session bus of its own with an unlocked gnome-keyring (real) or with no
# Secret Service (none).
include_guard(GLOBAL)

find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(PLENWICK_PAGE_TEST_PYTHON "${Python3_EXECUTABLE}" CACHE INTERNAL "")
set(PLENWICK_PAGE_TEST_DIR "${CMAKE_CURRENT_LIST_DIR}" CACHE INTERNAL "")

function(plenwick_page_test name)
  cmake_parse_arguments(PT "RECORDER;SERIAL;WEBSITE" "DIR;SHELL_JSON;SHELL_JSON_TEXT;PARAMS;DIALOGS;TIMEOUT;SECRET_SERVICE"
                        "ENV;COPY;ARGS;LABELS" ${ARGN})
  if(NOT PT_DIR)
    message(FATAL_ERROR "plenwick_page_test(${name}): DIR is required")
  endif()
  if(NOT PT_TIMEOUT)
    set(PT_TIMEOUT 90)
  endif()
  math(EXPR ctest_timeout "${PT_TIMEOUT} + 60")
  get_filename_component(dir "${PT_DIR}" ABSOLUTE)

  set(command "${PLENWICK_PAGE_TEST_PYTHON}" "${PLENWICK_PAGE_TEST_DIR}/run_page_test.py"
      --testshell "$<TARGET_FILE:testshell>" --app "${dir}" --timeout "${PT_TIMEOUT}"
      --display-wrapper "${PROJECT_SOURCE_DIR}/scripts/with-display.sh")
  if(PT_SHELL_JSON)
    get_filename_component(file "${PT_SHELL_JSON}" ABSOLUTE)
    list(APPEND command --shell-json "${file}")
  elseif(DEFINED PT_SHELL_JSON_TEXT)
    list(APPEND command --shell-json-text "${PT_SHELL_JSON_TEXT}")
  endif()
  if(PT_PARAMS)
    list(APPEND command --params "${PT_PARAMS}")
  endif()
  if(PT_DIALOGS)
    get_filename_component(file "${PT_DIALOGS}" ABSOLUTE)
    list(APPEND command --dialogs "${file}")
  endif()
  if(PT_RECORDER)
    list(APPEND command --recorder)
  endif()
  if(PT_WEBSITE)
    list(APPEND command --website --website-host "${PLENWICK_ACCOUNT_HOST}"
         --website-host "other.${PLENWICK_ACCOUNT_HOST}")
  endif()
  if(PT_SECRET_SERVICE)
    list(APPEND command --secret-service "${PT_SECRET_SERVICE}")
  endif()
  foreach(item ${PT_ENV})
    list(APPEND command --env "${item}")
  endforeach()
  foreach(item ${PT_COPY})
    string(REGEX MATCH "^[^=]*" src "${item}")
    string(REGEX REPLACE "^[^=]*=" "" dest "${item}")
    get_filename_component(src "${src}" ABSOLUTE)
    list(APPEND command --copy "${src}=${dest}")
  endforeach()
  if(PT_ARGS)
    list(APPEND command -- ${PT_ARGS})
  endif()

  add_test(NAME ${name} COMMAND ${command})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ctest_timeout} LABELS "e2e;${PT_LABELS}")
  if(PT_SERIAL)
    set_tests_properties(${name} PROPERTIES RUN_SERIAL TRUE)
  endif()
endfunction()
