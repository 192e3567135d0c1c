# Run when the package is staged: puts the Xray core into the program's folder
# when this package carries one. The folder comes from the environment
# (ZELK_PACKAGE_CORE_DIR, as the install test packs) or from the configured
# cache variable of the same name (scripts/package --core DIR).
set(core "$ENV{ZELK_PACKAGE_CORE_DIR}")
if(core STREQUAL "")
  set(core "${ZELK_CORE_DIR_CONFIGURED}")
endif()
if(core STREQUAL "")
  return()
endif()
foreach(file xray geoip.dat geosite.dat LICENSE)
  if(NOT EXISTS "${core}/${file}")
    message(FATAL_ERROR "The core's folder ${core} has no ${file}")
  endif()
endforeach()
set(app "${CMAKE_INSTALL_PREFIX}/${ZELK_APP_DIR}")
file(INSTALL "${core}/xray" DESTINATION "${app}"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                      WORLD_READ WORLD_EXECUTE)
# Stripped with the program when the package is (a release of the core
# already is; a stand-in may not be).
if(CMAKE_INSTALL_DO_STRIP AND ZELK_STRIP)
  execute_process(COMMAND "${ZELK_STRIP}" "$ENV{DESTDIR}${app}/xray" COMMAND_ERROR_IS_FATAL ANY)
endif()
file(INSTALL "${core}/geoip.dat" "${core}/geosite.dat" DESTINATION "${app}"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
# Under a name of its own, so it is not taken for the program's licence.
file(INSTALL "${core}/LICENSE" DESTINATION "${app}" RENAME xray-LICENSE
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
# The core is a statically linked Go program, as its project releases it.
file(INSTALL "${ZELK_LINTIAN_OVERRIDES}" DESTINATION "${CMAKE_INSTALL_PREFIX}/share/lintian/overrides"
     RENAME "${ZELK_PACKAGE_NAME}" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
# The core's licence joins the package's copyright file.
file(READ "${ZELK_COPYRIGHT_CORE}" stanza)
file(APPEND "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/share/doc/${ZELK_PACKAGE_NAME}/copyright"
     "\n${stanza}")
