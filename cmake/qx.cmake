# Helpers shared by every directory.

# qx_write_if_changed(<file> <text>)
# Files that a configure writes may be dependencies of the build (a link's export map):
# rewritten with the same text, they would still be newer than what was built from them.
function(qx_write_if_changed file text)
  if(EXISTS "${file}")
    file(READ "${file}" old)
    if(old STREQUAL text)
      return()
    endif()
  endif()
  file(WRITE "${file}" "${text}")
endfunction()

# qx_pkg_system_includes(<imported target>)
# FindPkgConfig makes a package's "-isystem <dir>" an include directory when it asks
# pkg-config, but a compile option when a later configure reads its cache instead, and the
# changed command line recompiles all that uses the package. Kept as an include directory
# every time.
function(qx_pkg_system_includes target)
  get_target_property(options ${target} INTERFACE_COMPILE_OPTIONS)
  if(NOT options)
    return()
  endif()
  get_target_property(dirs ${target} INTERFACE_INCLUDE_DIRECTORIES)
  if(NOT dirs)
    set(dirs "")
  endif()
  set(kept "")
  set(next_is_dir FALSE)
  foreach(option IN LISTS options)
    if(next_is_dir)
      list(APPEND dirs "${option}")
      set(next_is_dir FALSE)
    elseif(option STREQUAL "-isystem")
      set(next_is_dir TRUE)
    elseif(option MATCHES "^-isystem(.+)$")
      list(APPEND dirs "${CMAKE_MATCH_1}")
    else()
      list(APPEND kept "${option}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES dirs)
  set_target_properties(${target} PROPERTIES INTERFACE_COMPILE_OPTIONS "${kept}"
                                             INTERFACE_INCLUDE_DIRECTORIES "${dirs}")
endfunction()

# qx_test(<name> SOURCES <files...> [LIBS <targets...>] [ENV <VAR=value...>] [SERIAL])
# A GoogleTest executable beside the code it tests; each test case runs as its own
# CTest test so global state (signals, handles) cannot leak between cases.
function(qx_test name)
  if(NOT QX_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "SERIAL" "" "SOURCES;LIBS;ENV;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main pthread)
  # Test programs act as hosts for plug-ins: their symbols must be visible to dlopen'ed code.
  set_target_properties(${name} PROPERTIES ENABLE_EXPORTS ON)
  # The environment is given through env(1) as the test's launcher: CTest's ENVIRONMENT
  # property loses all but the first variable when tests are discovered at run time.
  # A cross build's emulator comes last, so that both discovery and the runs go through it.
  # The memory database's default place is the unit's /tmp/mdb, which on a host belongs to
  # whatever else runs there: a test that names no directory of its own gets one that
  # cannot be made (its parent does not exist), so it opens nothing rather than the host's.
  # The unit's file tree likewise: a test that lays out no tree of its own writes no log,
  # database or setting of a unit that may run on the host.
  set(no_mdb QX730_MDB_DIR=${CMAKE_BINARY_DIR}/no-such-directory/mdb)
  set(no_root QX730_ROOT=${CMAKE_BINARY_DIR}/no-such-directory/root)
  set(launcher /usr/bin/env QX730_BUILD_DIR=${CMAKE_BINARY_DIR} ${no_mdb} ${no_root} ${T_ENV}
               ${CMAKE_CROSSCOMPILING_EMULATOR})
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${launcher}")
  set(props "")
  if(T_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  set_target_properties(${name} PROPERTIES QX_TEST_LABELS "${T_LABELS}")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES ${props} TIMEOUT 120)
endfunction()

# qx_label_cases(<test program> <label> <case>...)
# Adds a label to single cases of a qx_test program (their names as CTest lists them). The
# cases are only known once ctest has discovered them, so the label is set by a file that
# CTest reads after the program's discovery (a name that matches no case labels nothing).
function(qx_label_cases name label)
  if(NOT QX_TESTS)
    return()
  endif()
  get_target_property(labels ${name} QX_TEST_LABELS)
  list(APPEND labels ${label})
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}_${label}_labels.cmake)
  set(text "")
  foreach(case IN LISTS ARGN)
    string(APPEND text "set_tests_properties([==[${case}]==] PROPERTIES LABELS [==[${labels}]==])\n")
  endforeach()
  qx_write_if_changed(${script} "${text}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

# qx_plugin(<name> SOURCES <files...> [LIBS <targets...>] [TEST_ONLY])
# A shared object loaded with dlopen; symbols it needs from its host stay undefined.
# It is installed as a deliverable unless TEST_ONLY (a probe that only tests load).
function(qx_plugin name)
  cmake_parse_arguments(P "TEST_ONLY" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} MODULE ${P_SOURCES})
  set_target_properties(${name} PROPERTIES PREFIX "lib")
  # A plug-in's own references bind to its own definitions, even when the host loads
  # several plug-ins that publish the same names.
  target_link_options(${name} PRIVATE "LINKER:-Bsymbolic")
  if(P_LIBS)
    target_link_libraries(${name} PRIVATE ${P_LIBS})
  endif()
  if(NOT P_TEST_ONLY)
    install(TARGETS ${name} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT deliverables)
  endif()
endfunction()

# qx_export_only(<target> <symbol-or-glob>...)
# Limits the dynamic symbol table of a shared library or plug-in to the named interface
# (template instantiations of the C++ runtime would otherwise leak out as weak symbols).
function(qx_export_only target)
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}.exports.map)
  list(JOIN ARGN ";\n    " globals)
  qx_write_if_changed(${script} "{\n  global:\n    ${globals};\n  local:\n    *;\n};\n")
  target_link_options(${target} PRIVATE "LINKER:--version-script=${script}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${script})
endfunction()

# qx_export_test(<target> EXPORTS <symbol>... [UNDEFINED_ALLOWED <symbol-regex>...]
#                [HOST_ONLY [HOST_SYMBOLS <name>...]] [TEST_NAME <name>])
# A test (<target>_exports unless TEST_NAME is given) that the built library exports
# exactly EXPORTS and, when UNDEFINED_ALLOWED is given, that every undefined symbol other
# than the C/C++ runtime's matches one of the patterns (so a plug-in links nothing of the
# system behind the host's back). HOST_ONLY is the strict form: the library needs no
# library beyond the standard runtime, and leaves undefined exactly HOST_SYMBOLS besides
# what the runtime defines; it is checked in sanitized builds as well.
function(qx_export_test target)
  if(NOT QX_TESTS)
    return()
  endif()
  cmake_parse_arguments(E "HOST_ONLY" "TEST_NAME" "EXPORTS;UNDEFINED_ALLOWED;HOST_SYMBOLS" ${ARGN})
  if(NOT E_TEST_NAME)
    set(E_TEST_NAME ${target}_exports)
  endif()
  list(JOIN E_EXPORTS "," exports)
  list(JOIN E_UNDEFINED_ALLOWED "," undefined)
  list(JOIN E_HOST_SYMBOLS "," host)
  # The sanitizer runtimes interpose unversioned allocation symbols; the check of what a
  # library needs from its host by patterns is made on the normal build.
  if(QX_SANITIZE)
    set(undefined "")
  endif()
  set(mode "")
  if(E_HOST_ONLY)
    # The runtime libraries are looked up by the compiler that linked the library, so that
    # a cross build checks against the target's runtime.
    set(mode -DHOST_ONLY=ON "-DHOST_SYMBOLS=${host}" -DCOMPILER=${CMAKE_CXX_COMPILER})
  endif()
  add_test(NAME ${E_TEST_NAME}
           COMMAND ${CMAKE_COMMAND} -DLIB=$<TARGET_FILE:${target}> "-DEXPORTS=${exports}"
                   "-DUNDEFINED=${undefined}" ${mode} -P ${PROJECT_SOURCE_DIR}/cmake/check_exports.cmake)
endfunction()
