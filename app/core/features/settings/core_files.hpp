#pragma once
// Whether the core executable is installed, for the settings screen and the
// sidebar's core note.
#include <string>

namespace zelk {

class CoreFiles {
 public:
  // True when "xray" exists in the engine's binary directory.
  static bool present();
  // Where the engine looks for the core executable.
  static std::string executablePath();
};

}  // namespace zelk
