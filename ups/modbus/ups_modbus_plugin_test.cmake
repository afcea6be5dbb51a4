# Included by the Modbus plug-in directories (which the full build may add before this one).
# ups_modbus_plugin_test(<plugin> <test source>): a test that loads lib<plugin>.so.
function(ups_modbus_plugin_test plugin source)
  qx_test(${plugin}_test SOURCES ${source} LIBS ups_modbus_testkit ${ARGN})
  if(TARGET ${plugin}_test)
    add_dependencies(${plugin}_test ${plugin})
    target_compile_definitions(${plugin}_test PRIVATE UPS_PLUGIN_PATH="$<TARGET_FILE:${plugin}>")
  endif()
endfunction()
