#pragma once
// Licences of the third-party parts shipped with the application. Sources are
// registered at start-up and read only when the licence page asks for them.
#include <functional>
#include <string>
#include <vector>

namespace zelk::ui {

struct LicenseEntry {
  std::vector<std::string> packages;  // what the licence covers, e.g. a font family
  std::string text;
};

using LicenseSource = std::function<std::vector<LicenseEntry>()>;

class LicenseRegistry {
 public:
  static void addLicense(LicenseSource source);
  // Every entry of every source, sources in the order they were added.
  static std::vector<LicenseEntry> licenses();
  static void resetForTests();
};

}  // namespace zelk::ui
