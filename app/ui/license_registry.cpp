/*
 * Keeps a process-wide list of callbacks and calls them anew for each licenses() request, joining
 * their results.
 */
#include "ui/license_registry.hpp"

namespace zelk::ui {
namespace {

std::vector<LicenseSource>& sources() {
  // Created on first use, so a source can be added even during static initialisation.
  static std::vector<LicenseSource> list;
  return list;
}

}  // namespace

void LicenseRegistry::addLicense(LicenseSource source) {
  sources().push_back(std::move(source));
}

std::vector<LicenseEntry> LicenseRegistry::licenses() {
  std::vector<LicenseEntry> all;
  for (const auto& source : sources()) {
    auto entries = source();
    all.insert(all.end(), std::make_move_iterator(entries.begin()),
               std::make_move_iterator(entries.end()));
  }
  return all;
}

void LicenseRegistry::resetForTests() {
  sources().clear();
}

}  // namespace zelk::ui
