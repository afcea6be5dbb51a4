cmake_minimum_required(VERSION 3.25)
# cmake -DLIB=<library> -DEXPORTS=<a,b,c> [-DUNDEFINED=<re,re>] [-DHOST_ONLY=ON -DHOST_SYMBOLS=<a,b>]
#       -P check_exports.cmake
# Checks the dynamic symbols of LIB: the defined ones must be exactly EXPORTS.
# UNDEFINED (regexes): undefined symbols must match one of them or belong to the C and C++
# runtime (versioned, or runtime-internal names).
# HOST_ONLY: LIB needs no library beyond the standard runtime, and its unversioned undefined
# symbols are exactly HOST_SYMBOLS; a name that a runtime library of LIB defines is the
# runtime's (sanitized builds bind C library names to the sanitizer runtime unversioned).
# Lists are comma-separated.

# Linker and sanitizer instrumentation is not part of any interface.
set(linker_names "^(_init|_fini|_edata|_end|__bss_start)$")
set(tool_prefix "^(__asan|__ubsan|__sanitizer|__odr_asan|__lsan|___asan)")
set(runtime_libs "libc|libm|libstdc\\+\\+|libgcc_s|libasan|libubsan")

# Names of LIB's dynamic symbols: `mode` is --defined-only or --undefined-only. With
# HOST_ONLY, weak references (w, v) count as the runtime's; `versioned_out` receives the
# undefined names that carry a version (bound to the C or C++ runtime).
function(nm_symbols mode out versioned_out)
  execute_process(COMMAND nm -D ${mode} ${LIB} OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm failed on ${LIB}")
  endif()
  string(REPLACE "\n" ";" lines "${text}")
  set(names "")
  set(versioned "")
  foreach(line IN LISTS lines)
    # "<addr> T name" or "U name@VERSION"
    if(line MATCHES "^[0-9a-fA-F ]* ([A-Za-z]) ([^ @]+)(@.*)?$")
      set(kind "${CMAKE_MATCH_1}")
      set(name "${CMAKE_MATCH_2}")
      set(version "${CMAKE_MATCH_3}")
      if(HOST_ONLY AND (kind STREQUAL "w" OR kind STREQUAL "v"))
        continue()
      endif()
      if(name MATCHES "${tool_prefix}" OR name MATCHES "${linker_names}")
        continue()
      endif()
      if(mode STREQUAL "--undefined-only" AND NOT version STREQUAL "")
        list(APPEND versioned ${name})
        continue()
      endif()
      list(APPEND names ${name})
    endif()
  endforeach()
  list(SORT names)
  set(${out} "${names}" PARENT_SCOPE)
  set(${versioned_out} "${versioned}" PARENT_SCOPE)
endfunction()

nm_symbols(--defined-only found unused)
string(REPLACE "," ";" expected "${EXPORTS}")
list(SORT expected)
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "exports of ${LIB}\n  expected: ${expected}\n  found:    ${found}")
endif()

if(HOST_ONLY)
  execute_process(COMMAND readelf -d ${LIB} OUTPUT_VARIABLE dyn)
  string(REGEX MATCHALL "Shared library: \\[[^]]+\\]" needed "${dyn}")

  # The names that the standard runtime libraries of LIB define. The libraries are found
  # where COMPILER (the one that linked LIB) finds them: ldd cannot read a library of
  # another architecture.
  set(runtime_defs "")
  foreach(entry IN LISTS needed)
    if(entry MATCHES "\\[((${runtime_libs})\\.so[^]]*)\\]")
      execute_process(COMMAND ${COMPILER} -print-file-name=${CMAKE_MATCH_1}
                      OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
      if(NOT IS_ABSOLUTE "${path}")
        message(FATAL_ERROR "${COMPILER} does not find ${CMAKE_MATCH_1}, which ${LIB} needs")
      endif()
      execute_process(COMMAND nm -D --defined-only ${path} OUTPUT_VARIABLE defs RESULT_VARIABLE rc)
      if(NOT rc EQUAL 0)
        message(FATAL_ERROR "nm failed on ${path}")
      endif()
      string(APPEND runtime_defs "${defs}")
    endif()
  endforeach()

  string(REPLACE "," ";" host "${HOST_SYMBOLS}")
  nm_symbols(--undefined-only all_undefined unused)
  set(undefined "")
  foreach(name IN LISTS all_undefined)
    if(NOT name IN_LIST host)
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
  list(SORT host)
  if(NOT undefined STREQUAL host)
    message(FATAL_ERROR "unversioned undefined symbols of ${LIB}:\n  ${undefined}\nexpected:\n  ${host}")
  endif()

  foreach(entry IN LISTS needed)
    if(NOT entry MATCHES "\\[(${runtime_libs}|ld-linux[^]]*)\\.so")
      message(FATAL_ERROR "${LIB} needs a library beyond the standard runtime: ${entry}")
    endif()
  endforeach()
  message(STATUS "${LIB}: host symbols: ${host}")
elseif(UNDEFINED)
  string(REPLACE "," ";" allowed "${UNDEFINED}")
  nm_symbols(--undefined-only undefined unused)
  foreach(sym IN LISTS undefined)
    if(sym MATCHES "^(_ITM_|__gmon_start__|__cxa_|_Unwind)")
      continue()
    endif()
    set(ok FALSE)
    foreach(re IN LISTS allowed)
      if(sym MATCHES "^(${re})$")
        set(ok TRUE)
      endif()
    endforeach()
    if(NOT ok)
      message(FATAL_ERROR "${LIB} needs ${sym}, which is not allowed from its host")
    endif()
  endforeach()
endif()
message(STATUS "${LIB}: exports ${found}")
