cmake_minimum_required(VERSION 3.25)
# cmake -DLIB=<plugin.so> -DHOST_SYMBOLS=<a;b;c> -P check_plugin_symbols.cmake
# A UPS plug-in exports exactly the eleven ups_ functions, needs no library beyond the
# standard runtime, and leaves undefined only what its host provides.
set(expected_exports
  ups_get_category_des ups_get_ctrl_cmd ups_get_expect_recv_len ups_get_next_poll_index
  ups_get_poll_cmd ups_get_protocol_category ups_get_protocol_identity
  ups_get_protocol_identity_des ups_get_protocol_version ups_get_span_to_next_cmd_ms
  ups_parse_recv ${EXTRA_EXPORTS})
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

# Sanitized builds bind C library names to the sanitizer runtime without a version:
# a name that a standard runtime library of the plug-in defines is the runtime's.
execute_process(COMMAND ldd ${LIB} OUTPUT_VARIABLE ldd_text)
string(REGEX MATCHALL "=> [^ ]+" runtime_paths "${ldd_text}")
set(runtime_defs "")
foreach(entry IN LISTS runtime_paths)
  string(SUBSTRING "${entry}" 3 -1 path)
  if(path MATCHES "/(libc|libm|libstdc\\+\\+|libgcc_s|libasan|libubsan)\\.so")
    execute_process(COMMAND nm -D --defined-only ${path} OUTPUT_VARIABLE defs)
    string(APPEND runtime_defs "${defs}")
  endif()
endforeach()

nm_symbols(--undefined-only all_undefined)
set(undefined "")
foreach(name IN LISTS all_undefined)
  if(NOT name IN_LIST HOST_SYMBOLS)
    string(FIND "${runtime_defs}" " ${name}\n" at)
    if(at EQUAL -1)
      string(FIND "${runtime_defs}" " ${name}@" at)
    endif()
    if(NOT at EQUAL -1)
      continue()
    endif()
  endif()
  list(APPEND undefined ${name})
endforeach()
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
