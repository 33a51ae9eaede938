# Which access grants a build accepts, each case checked as the configure step checks it.
# Each case: the grants (several joined by " ", none for none), then ok or refused.
set(cases
    "https://work.example" ok
    "HTTPS://Work.Example:8443/" ok
    "http://127.0.0.1:5230" ok
    "http://localhost:8080" ok
    "http://[::1]" ok
    "https://a.example http://127.0.0.1" ok
    none ok
    "http://172.16.0.10" refused
    "http://work.example" refused
    "http://127.0.0.1.work.example" refused
    "http://localhost.work.example" refused
    "https://a.example http://b.example" refused
    "qor://localhost" refused
    "https://user@work.example" refused)
list(LENGTH cases n)
math(EXPR last "${n} - 1")
foreach(i RANGE 0 ${last} 2)
  math(EXPR j "${i} + 1")
  list(GET cases ${i} grants)
  list(GET cases ${j} expected)
  string(REPLACE " " ";" grants "${grants}")
  string(REPLACE "none" "" grants "${grants}")
  execute_process(COMMAND ${CMAKE_COMMAND} "-DQOR_ACCESS_GRANTS=${grants}" -P ${CHECK}
                  RESULT_VARIABLE result ERROR_VARIABLE error)
  if(result EQUAL 0)
    set(got ok)
  else()
    set(got refused)
    string(REGEX REPLACE "[ \n]+" " " error "${error}")
    if(NOT error MATCHES "Plain http is accepted only for a server on loopback")
      message(SEND_ERROR "${grants}: the refusal does not say why:\n${error}")
    endif()
  endif()
  if(NOT got STREQUAL expected)
    message(SEND_ERROR "${grants}: ${got}, expected ${expected}")
  endif()
endforeach()
