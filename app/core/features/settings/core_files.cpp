#include "core/features/settings/core_files.hpp"

#include <glib.h>

#include "core/services/xray/xray_desktop_engine.hpp"

namespace zelk {

std::string CoreFiles::executablePath() {
  return XrayDesktopEngine::binaryDir() + "/xray";
}

bool CoreFiles::present() {
  return g_file_test(executablePath().c_str(), G_FILE_TEST_EXISTS);
}

}  // namespace zelk
