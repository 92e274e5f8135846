# cmake -DHOST=name -P check_host.cmake: fails unless HOST is a host name the
# build takes for PLENWICK_ACCOUNT_HOST (the build's own check, for tests).
include("${CMAKE_CURRENT_LIST_DIR}/AccountPage.cmake")
plenwick_check_account_host("${HOST}")
