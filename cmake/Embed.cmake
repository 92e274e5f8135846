# plenwick_embed(<target> <symbol> <file> [BROTLI])
# Embeds a file into <target> as resources::<symbol> (a std::string_view).
# With BROTLI the file is stored Brotli-compressed (decoded at run time).
find_program(BROTLI_TOOL brotli)

function(plenwick_embed target symbol input)
  cmake_parse_arguments(ARG "BROTLI" "" "" ${ARGN})
  get_filename_component(input "${input}" ABSOLUTE)
  set(out_dir "${CMAKE_BINARY_DIR}/generated/resources")
  set(source "${input}")
  if(ARG_BROTLI)
    if(NOT BROTLI_TOOL)
      message(FATAL_ERROR "the brotli tool is needed to embed ${input}")
    endif()
    set(source "${out_dir}/${symbol}.br")
    add_custom_command(OUTPUT "${source}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${out_dir}"
      COMMAND ${BROTLI_TOOL} -f -q 11 -o "${source}" "${input}"
      DEPENDS "${input}" VERBATIM)
  endif()
  set(output "${out_dir}/${symbol}.cpp")
  add_custom_command(OUTPUT "${output}"
    COMMAND ${CMAKE_COMMAND} -DINPUT=${source} -DOUTPUT=${output} -DSYMBOL=${symbol}
            -P "${PROJECT_SOURCE_DIR}/cmake/embed_file.cmake"
    DEPENDS "${source}" "${PROJECT_SOURCE_DIR}/cmake/embed_file.cmake" VERBATIM)
  target_sources(${target} PRIVATE "${output}")
endfunction()
