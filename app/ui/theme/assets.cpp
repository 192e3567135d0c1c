/*
 * Turns asset keys into file paths under a root that is either set explicitly or searched for
 * once, upward from the binary that holds this code.
 */
#include "ui/theme/assets.hpp"

#include <dlfcn.h>

#include <filesystem>

namespace zelk::ui {
namespace {

std::string& explicitRoot() {
  static std::string root;
  return root;
}

std::string foundRoot() {
  namespace fs = std::filesystem;
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&foundRoot), &info) == 0 || info.dli_fname == nullptr) {
    return ".";
  }
  std::error_code error;
  const fs::path binary = fs::canonical(info.dli_fname, error);
  // For bin/lib/libzelk_app.so this tries bin/lib, then bin, and stops at the first folder that
  // holds assets.
  for (fs::path dir = binary.parent_path(); !dir.empty(); dir = dir.parent_path()) {
    if (fs::is_directory(dir / "assets", error)) return dir.string();
    if (dir == dir.parent_path()) break;
  }
  return binary.parent_path().string();
}

}  // namespace

void setAssetRoot(std::string root) {
  explicitRoot() = std::move(root);
}

std::string assetFile(std::string_view key) {
  static const std::string found = foundRoot();
  // The explicit root is read on each call, so setting it later still takes effect, and emptying
  // it returns to the found folder.
  const std::string& root = explicitRoot().empty() ? found : explicitRoot();
  return root + "/" + std::string(key);
}

}  // namespace zelk::ui
