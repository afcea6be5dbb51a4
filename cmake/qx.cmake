# Helpers shared by every directory.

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
  set(props ENVIRONMENT "QX730_BUILD_DIR=${CMAKE_BINARY_DIR};${T_ENV}")
  if(T_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES ${props} TIMEOUT 120)
endfunction()

# qx_plugin(<name> SOURCES <files...> [LIBS <targets...>])
# A shared object loaded with dlopen; symbols it needs from its host stay undefined.
function(qx_plugin name)
  cmake_parse_arguments(P "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} MODULE ${P_SOURCES})
  set_target_properties(${name} PROPERTIES PREFIX "lib")
  if(P_LIBS)
    target_link_libraries(${name} PRIVATE ${P_LIBS})
  endif()
  install(TARGETS ${name} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
endfunction()
