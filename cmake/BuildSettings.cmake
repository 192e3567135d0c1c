# Settings of the build: compiled into one generated header; each can be
# overridden at run time by the environment variable of the same name.
set(ZELK_API_ORIGIN "https://api.dovovur.app" CACHE STRING "Account and update API origin")
set(ZELK_CONSOLE_ORIGIN "https://my.dovovur.app" CACHE STRING "Web console origin")
set(ZELK_CONNECT_HOST "connect.dovovur.app" CACHE STRING "Host of the service's connect links")
set(ZELK_INSTALL_PAGE "https://dovovur.app/download" CACHE STRING "Install page")
set(ZELK_GEO_MIRROR_1 "https://cdn.jsdelivr.net/gh/runetfreedom/russia-v2ray-rules-dat@release/" CACHE STRING "First geo data source (base URL)")
set(ZELK_GEO_MIRROR_2 "https://github.com/runetfreedom/russia-v2ray-rules-dat/releases/latest/download/" CACHE STRING "Second geo data source (base URL)")
set(ZELK_CHECK_URL "https://www.google.com/generate_204" CACHE STRING "Connectivity-check URL")
set(ZELK_CORE_RELEASES_ORIGIN "https://api.github.com" CACHE STRING "Origin of the core's release API")
# Set by scripts/package --core: this build's package carries the core, so the
# missing-core texts may say that reinstalling brings it back.
option(ZELK_SHIPS_CORE "The package of this build ships the Xray core" OFF)
set(ZELK_APP_VERSION "${PROJECT_VERSION}")
# The privileged tools that give the core its capabilities, by absolute path
# (never looked up through PATH or overridden by the environment, which the
# user's other programs control). Distributions that keep them elsewhere set
# these when they build.
set(ZELK_PKEXEC "/usr/bin/pkexec" CACHE FILEPATH "pkexec, by absolute path")
set(ZELK_SETCAP "/usr/sbin/setcap" CACHE FILEPATH "setcap, by absolute path")
if(ZELK_SHIPS_CORE)
  set(ZELK_SHIPS_CORE_VALUE true)
else()
  set(ZELK_SHIPS_CORE_VALUE false)
endif()
configure_file(${CMAKE_SOURCE_DIR}/cmake/build_settings.hpp.in
               ${CMAKE_BINARY_DIR}/generated/zelk/build_settings.hpp @ONLY)
