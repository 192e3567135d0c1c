#pragma once
// Settings of the build (origins, hosts, mirrors, the connectivity check).
// Each has a compiled-in default and is overridden at run time by the
// environment variable of the same name, so tests and staging can point the
// program at 127.0.0.1.
#include <string>

namespace zelk::settings {

std::string apiOrigin();           // ZELK_API_ORIGIN
std::string consoleOrigin();       // ZELK_CONSOLE_ORIGIN
std::string connectHost();         // ZELK_CONNECT_HOST
std::string installPage();         // ZELK_INSTALL_PAGE
std::string geoMirror1();          // ZELK_GEO_MIRROR_1
std::string geoMirror2();          // ZELK_GEO_MIRROR_2
std::string checkUrl();            // ZELK_CHECK_URL
std::string coreReleasesOrigin();  // ZELK_CORE_RELEASES_ORIGIN
std::string appVersion();          // compiled in only

}  // namespace zelk::settings
