#pragma once
// A stand-in of the desktop's default applications: a handler for the given
// URL schemes that writes each link it is started with into a file.
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace zelk::test {

// Installs the handler under `home` and points XDG_DATA_HOME and
// XDG_CONFIG_HOME there. GIO reads those folders once per process, so call
// it before anything asks GIO for a handler. Returns the file the handler
// writes (created when the first link arrives).
std::string installLinkRecorder(TempDir& home, const std::vector<std::string>& schemes);

}  // namespace zelk::test
