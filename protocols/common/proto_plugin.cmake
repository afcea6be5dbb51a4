# proto_plugin(<name> SOURCES <files...> [HOST_SYMBOLS <names...>])
# Builds the protocol plug-in lib<name>.so with the shared helpers, exporting exactly the
# five interface functions; HOST_SYMBOLS are the only names it may leave for the process
# that loads it (besides the C and C++ runtime and the log handle of liblogsetup).
#
# proto_plugin_test(<test> <plugin> SOURCES <files...>)
# A test program that acts as the device layer: it provides the functions a plug-in binds
# from its host and loads the built plug-in (path in PROTO_PLUGIN_PATH) with dlopen.

set(PROTO_COMMON_DIR ${CMAKE_CURRENT_LIST_DIR})
set(PROTO_INTERFACE_EXPORTS get_send_query_cmd get_parser_query_respond get_send_control_cmd
    get_parser_control_respond get_special_data)

function(proto_plugin name)
  cmake_parse_arguments(P "" "" "SOURCES;HOST_SYMBOLS" ${ARGN})
  qx_plugin(${name} SOURCES ${P_SOURCES} LIBS proto_common logsetup)
  qx_export_only(${name} ${PROTO_INTERFACE_EXPORTS})
  qx_export_test(${name} EXPORTS ${PROTO_INTERFACE_EXPORTS}
                 UNDEFINED_ALLOWED zlog zlog_cat ${P_HOST_SYMBOLS})
endfunction()

function(proto_plugin_test test plugin)
  cmake_parse_arguments(T "" "" "SOURCES" ${ARGN})
  qx_test(${test} SOURCES ${T_SOURCES} LIBS proto_testhost)
  if(TARGET ${test})
    add_dependencies(${test} ${plugin})
    target_compile_definitions(${test} PRIVATE PROTO_PLUGIN_PATH="$<TARGET_FILE:${plugin}>")
  endif()
endfunction()
