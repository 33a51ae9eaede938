# A granted page may call every own command. On plain http anyone on the network path to the
# server could put script into its pages, so plain http is for a server on this machine only.
# Also runs as a script, for the tests: cmake -DQOR_ACCESS_GRANTS=... -P access_grants.cmake
function(qor_check_access_grants grants)
  foreach(grant IN LISTS grants)
    string(TOLOWER "${grant}" lower)
    if(lower STREQUAL "")
      continue()
    endif()
    if(NOT lower MATCHES "^https://[^/?#@]+/?$" AND
       NOT lower MATCHES "^http://(127\\.[0-9]+\\.[0-9]+\\.[0-9]+|localhost|\\[::1\\])(:[0-9]+)?/?$")
      message(FATAL_ERROR
              "QOR_ACCESS_GRANTS: ${grant} is not an https origin. Plain http is accepted only for "
              "a server on loopback (127.0.0.1, localhost, [::1]): on any other host, whoever is on "
              "the network path could put script into the granted pages and call every granted "
              "command.")
    endif()
  endforeach()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  qor_check_access_grants("${QOR_ACCESS_GRANTS}")
endif()
