/*
 * Gives tests a temporary folder that is deleted with its object, a variant that also moves HOME
 * and XDG_DATA_HOME into such a folder and later restores them, and simple whole-file helpers.
 */
#include "support/temp_dir.hpp"

#include <glib.h>
#include <glib/gstdio.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zelk::test {

TempDir::TempDir() {
  GError* error = nullptr;
  gchar* dir = g_dir_make_tmp("zelk-test-XXXXXX", &error);
  if (dir == nullptr) {
    std::string message = error->message;
    g_error_free(error);
    throw std::runtime_error(message);
  }
  _path = dir;
  g_free(dir);
}

TempDir::~TempDir() {
  // With an error code, remove_all reports a failed deletion without throwing out of the
  // destructor.
  std::error_code ec;
  std::filesystem::remove_all(_path, ec);
}

TempDataHome::TempDataHome() {
  if (const char* v = std::getenv("XDG_DATA_HOME")) {
    // The flag tells an unset variable from an empty one, so the destructor can unset it again.
    // The value is copied because g_setenv may invalidate getenv's pointer.
    _hadData = true;
    _oldData = v;
  }
  if (const char* v = std::getenv("HOME")) {
    _hadHome = true;
    _oldHome = v;
  }
  g_setenv("XDG_DATA_HOME", (_dir.path() + "/data").c_str(), TRUE);
  g_setenv("HOME", _dir.path().c_str(), TRUE);
}

TempDataHome::~TempDataHome() {
  if (_hadData) {
    g_setenv("XDG_DATA_HOME", _oldData.c_str(), TRUE);
  } else {
    g_unsetenv("XDG_DATA_HOME");
  }
  if (_hadHome) {
    g_setenv("HOME", _oldHome.c_str(), TRUE);
  } else {
    g_unsetenv("HOME");
  }
}

std::string TempDataHome::appSupport() const {
  return _dir.path() + "/data/com.dovovur.app";
}

std::string readFile(const std::string& path) {
  // A file that cannot be opened reads as an empty string.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const std::string& path, const std::string& contents) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
}

bool fileExists(const std::string& path) {
  return std::filesystem::exists(path);
}

}  // namespace zelk::test
