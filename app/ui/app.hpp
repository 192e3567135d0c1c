#pragma once
// The root view of the application. For now it is a plain page that shows
// the product name; the full root with its state, screens and tray replaces it.
#include <string>
#include <vector>

namespace zelk::platform {
class ModuleHost;
}

namespace zelk::ui {

class App {
 public:
  // Builds the root and hands it to the host. arguments are the module's
  // entry arguments.
  static void start(platform::ModuleHost& host, std::vector<std::string> arguments);
};

}  // namespace zelk::ui
