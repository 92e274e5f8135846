# The built-in sign-in page: bridge/account.html with {host} filled in by the
# build, embedded as resources::account_html. The host lands in markup and in
# addresses, so the build takes only a plain host name.

# plenwick_check_account_host(<host>): a fatal error unless <host> is a plain
# DNS host name: labels of ASCII letters, digits and hyphens (neither first
# nor last), 1 to 63 bytes each, joined by single dots, 253 bytes at most.
function(plenwick_check_account_host host)
  string(LENGTH "${host}" length)
  set(label "[A-Za-z0-9]([-A-Za-z0-9]*[A-Za-z0-9])?")
  if(length EQUAL 0 OR length GREATER 253 OR NOT host MATCHES "^${label}(\\.${label})*$")
    message(FATAL_ERROR "PLENWICK_ACCOUNT_HOST \"${host}\" is not a plain host name "
                        "(letters, digits and hyphens in dot-separated labels)")
  endif()
  string(REPLACE "." ";" labels "${host}")
  foreach(part IN LISTS labels)
    string(LENGTH "${part}" part_length)
    if(part_length GREATER 63)
      message(FATAL_ERROR "PLENWICK_ACCOUNT_HOST \"${host}\": the label \"${part}\" is over 63 bytes")
    endif()
  endforeach()
endfunction()

# plenwick_account_page(<target> <page> <host>): generates
# <build>/generated/account.html from <page> with every "{host}" replaced,
# and embeds it into <target> as resources::account_html.
function(plenwick_account_page target page host)
  get_filename_component(page "${page}" ABSOLUTE)
  set(output "${CMAKE_BINARY_DIR}/generated/account.html")
  add_custom_command(OUTPUT "${output}"
    COMMAND ${CMAKE_COMMAND} -DINPUT=${page} -DOUTPUT=${output} -DHOST=${host}
            -P "${PROJECT_SOURCE_DIR}/cmake/fill_host.cmake"
    DEPENDS "${page}" "${PROJECT_SOURCE_DIR}/cmake/fill_host.cmake" VERBATIM)
  plenwick_embed(${target} account_html "${output}")
endfunction()
