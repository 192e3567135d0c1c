# Read by CPack when it packs: the description says whether the package
# carries the Xray core and which version (what "xray version" answers).
set(core "$ENV{ZELK_PACKAGE_CORE_DIR}")
if(core STREQUAL "")
  set(core "${CPACK_ZELK_CORE_DIR}")
endif()
set(description "${CPACK_ZELK_DESCRIPTION}")
if(core STREQUAL "")
  string(APPEND description "\nThe Xray core itself is not included: the application downloads it
(Settings, Core) or uses one installed by hand.")
else()
  execute_process(COMMAND "${core}/xray" version OUTPUT_VARIABLE answer RESULT_VARIABLE status
                  TIMEOUT 30)
  if(NOT status EQUAL 0 OR NOT answer MATCHES "^Xray ([^ \n]+)")
    message(FATAL_ERROR "${core}/xray did not answer \"xray version\"")
  endif()
  string(APPEND description "\nIt includes the Xray core ${CMAKE_MATCH_1} (MPL-2.0) with its geoip.dat
and geosite.dat.")
endif()
set(CPACK_PACKAGE_DESCRIPTION "${description}")
