#pragma once
// A temporary directory removed with everything in it when the object dies.
#include <string>

namespace zelk::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return _path; }
  std::string file(const std::string& name) const { return _path + "/" + name; }

 private:
  std::string _path;
};

// Points XDG_DATA_HOME (and HOME) at a fresh temporary directory for the
// lifetime of the object, restoring the old values afterwards.
class TempDataHome {
 public:
  TempDataHome();
  ~TempDataHome();
  const std::string& path() const { return _dir.path(); }
  std::string appSupport() const;

 private:
  TempDir _dir;
  std::string _oldData, _oldHome;
  bool _hadData = false, _hadHome = false;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& contents);
bool fileExists(const std::string& path);

}  // namespace zelk::test
