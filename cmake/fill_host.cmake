# cmake -DINPUT=page.html -DOUTPUT=out.html -DHOST=name -P fill_host.cmake
# Writes INPUT with every "{host}" replaced by HOST, byte for byte otherwise.
include("${CMAKE_CURRENT_LIST_DIR}/AccountPage.cmake")
plenwick_check_account_host("${HOST}")
file(READ "${INPUT}" page)
string(REPLACE "{host}" "${HOST}" page "${page}")
file(WRITE "${OUTPUT}.tmp" "${page}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
