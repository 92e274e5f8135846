# Makes the update package: a gzip-compressed tar archive of the whole program
# folder with its entries at the top (the program file, app/, shell.json and
# VERSION, which holds the version without a line break).
#   cmake -DPROGRAM=<file> -DAPP=<folder> -DSHELL_JSON=<file> -DVERSION=<x.y.z>
#         -DSTAGE=<work folder> -DOUTPUT=<.tar.gz> -P package.cmake
foreach(var PROGRAM APP SHELL_JSON VERSION STAGE OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "package.cmake: ${var} is required")
  endif()
endforeach()

file(REMOVE_RECURSE "${STAGE}")
file(MAKE_DIRECTORY "${STAGE}")
get_filename_component(program_name "${PROGRAM}" NAME)
file(COPY "${PROGRAM}" DESTINATION "${STAGE}" FILE_PERMISSIONS
     OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
file(COPY "${APP}/" DESTINATION "${STAGE}/app" NO_SOURCE_PERMISSIONS)
file(COPY "${SHELL_JSON}" DESTINATION "${STAGE}" NO_SOURCE_PERMISSIONS)
get_filename_component(shell_json_name "${SHELL_JSON}" NAME)
if(NOT shell_json_name STREQUAL "shell.json")
  file(RENAME "${STAGE}/${shell_json_name}" "${STAGE}/shell.json")
endif()
file(WRITE "${STAGE}/VERSION" "${VERSION}")

get_filename_component(output_dir "${OUTPUT}" DIRECTORY)
file(MAKE_DIRECTORY "${output_dir}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -E tar czf "${OUTPUT}.part" --format=pax -- "${program_name}" app shell.json VERSION
  WORKING_DIRECTORY "${STAGE}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "package.cmake: tar failed (${rc})")
endif()
file(RENAME "${OUTPUT}.part" "${OUTPUT}")
