# Replays a fuzzer's corpus: every file of CORPUS run once through FUZZER
# (libFuzzer runs the inputs named on its command line and exits). Fails on
# the first input that crashes, breaks a property, leaks or hangs.
#   cmake -DFUZZER=<binary> -DCORPUS=<folder> -P replay.cmake
file(GLOB inputs LIST_DIRECTORIES false "${CORPUS}/*")
list(LENGTH inputs count)
if(count EQUAL 0)
  message(FATAL_ERROR "${CORPUS}: the corpus is empty")
endif()
execute_process(COMMAND "${FUZZER}" -timeout=30 -rss_limit_mb=2048 ${inputs}
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message("${output}")
  message(FATAL_ERROR "${FUZZER}: an input of ${CORPUS} fails (${result})")
endif()
message(STATUS "${count} inputs replayed")
