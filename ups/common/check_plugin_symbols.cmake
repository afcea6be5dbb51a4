# cmake -DLIB=<plugin.so> -DHOST_SYMBOLS=<a;b;c> -P check_plugin_symbols.cmake
# A UPS plug-in exports exactly the eleven ups_ functions, needs no library beyond the
# standard runtime, and leaves undefined only what its host provides.
set(expected_exports
  ups_get_category_des ups_get_ctrl_cmd ups_get_expect_recv_len ups_get_next_poll_index
  ups_get_poll_cmd ups_get_protocol_category ups_get_protocol_identity
  ups_get_protocol_identity_des ups_get_protocol_version ups_get_span_to_next_cmd_ms
  ups_parse_recv)
# Instrumentation of sanitized builds is not part of the interface.
set(tool_prefix "^(__asan|__ubsan|__sanitizer|__odr_asan|__lsan|___asan)")

function(nm_symbols mode out)
  execute_process(COMMAND nm -D ${mode} ${LIB} OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm failed on ${LIB}")
  endif()
  string(REPLACE "\n" ";" lines "${text}")
  set(names "")
  foreach(line IN LISTS lines)
    # "<addr> T name" or "U name@VERSION"; weak references (w, v) are the runtime's.
    if(line MATCHES "^[0-9a-fA-F ]* ([A-Za-z]) ([^ @]+)(@.*)?$")
      set(kind "${CMAKE_MATCH_1}")
      set(name "${CMAKE_MATCH_2}")
      set(version "${CMAKE_MATCH_3}")
      if(kind STREQUAL "w" OR kind STREQUAL "v" OR name MATCHES "${tool_prefix}")
        continue()
      endif()
      if(mode STREQUAL "--undefined-only" AND NOT version STREQUAL "")
        continue() # versioned: C or C++ runtime
      endif()
      list(APPEND names ${name})
    endif()
  endforeach()
  list(SORT names)
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

nm_symbols(--defined-only exports)
list(SORT expected_exports)
if(NOT exports STREQUAL expected_exports)
  message(FATAL_ERROR "exports of ${LIB}:\n  ${exports}\nexpected:\n  ${expected_exports}")
endif()

nm_symbols(--undefined-only undefined)
set(host "${HOST_SYMBOLS}")
list(SORT host)
if(NOT undefined STREQUAL host)
  message(FATAL_ERROR "unversioned undefined symbols of ${LIB}:\n  ${undefined}\nexpected:\n  ${host}")
endif()

execute_process(COMMAND readelf -d ${LIB} OUTPUT_VARIABLE dyn)
string(REGEX MATCHALL "Shared library: \\[[^]]+\\]" needed "${dyn}")
foreach(entry IN LISTS needed)
  if(NOT entry MATCHES "\\[(libc|libm|libstdc\\+\\+|libgcc_s|ld-linux[^]]*|libasan|libubsan)\\.so")
    message(FATAL_ERROR "${LIB} needs a library beyond the standard runtime: ${entry}")
  endif()
endforeach()
message(STATUS "${LIB}: 11 exports, host symbols: ${host}")
