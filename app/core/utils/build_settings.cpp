/*
 * Looks each setting up again on every call, the environment first and the compiled-in constant
 * second. Nothing is cached, so a variable changed inside the process shows at the next call. The
 * version alone skips the environment.
 */
#include "core/utils/build_settings.hpp"

#include <cstdlib>

#include "zelk/build_settings.hpp"

namespace zelk::settings {
namespace {

std::string fromEnv(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  // A variable set to the empty string counts as unset: with ZELK_CHECK_URL= the result is still
  // build::kCheckUrl.
  return (value != nullptr && *value != '\0') ? std::string(value) : std::string(fallback);
}

}  // namespace

std::string apiOrigin() {
  return fromEnv("ZELK_API_ORIGIN", build::kApiOrigin);
}
std::string consoleOrigin() {
  return fromEnv("ZELK_CONSOLE_ORIGIN", build::kConsoleOrigin);
}
std::string connectHost() {
  return fromEnv("ZELK_CONNECT_HOST", build::kConnectHost);
}
std::string installPage() {
  return fromEnv("ZELK_INSTALL_PAGE", build::kInstallPage);
}
std::string geoMirror1() {
  return fromEnv("ZELK_GEO_MIRROR_1", build::kGeoMirror1);
}
std::string geoMirror2() {
  return fromEnv("ZELK_GEO_MIRROR_2", build::kGeoMirror2);
}
std::string checkUrl() {
  return fromEnv("ZELK_CHECK_URL", build::kCheckUrl);
}
std::string coreReleasesOrigin() {
  return fromEnv("ZELK_CORE_RELEASES_ORIGIN", build::kCoreReleasesOrigin);
}
std::string appVersion() {
  return build::kAppVersion;
}

}  // namespace zelk::settings
