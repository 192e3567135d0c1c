#pragma once
// Puts a downloaded core archive into the user's core folder.
//
// unpack() takes from the archive only the regular entries named exactly
// "xray", "geoip.dat", "geosite.dat" and "LICENSE" (anything else, a "../"
// path among them, is never written), each bounded in bytes as it is read:
// a streamed zip entry may report size 0. It writes them into a staging
// folder inside the core folder, so the old core keeps working meanwhile and
// the later renames stay on one file system. It works in slices and yields to
// the loop between them, so the window keeps drawing.
//
// install() then renames each staged file over the installed one (the
// executable last) and syncs the folder: every file is old or new, never
// half-written. discard() drops a staging folder.
#include <cstdint>
#include <string>

#include "core/async/task.hpp"

namespace zelk {

struct CoreLimits {
  int64_t maxEntryBytes = int64_t(192) << 20;    // one unpacked file
  int64_t maxArchiveBytes = int64_t(256) << 20;  // the download
};

class CoreInstaller {
 public:
  static constexpr const char* kEntries[] = {"geoip.dat", "geosite.dat", "LICENSE", "xray"};

  explicit CoreInstaller(std::string coreDir, CoreLimits limits = {});

  const std::string& coreDir() const { return _coreDir; }
  const CoreLimits& limits() const { return _limits; }
  std::string executable() const { return _coreDir + "/xray"; }

  // A new, empty folder inside the core folder (created 0700 with it) for
  // one download; removeLeftovers() finds it if the run is cut short.
  std::string newStagingFolder();
  // The staging folder holding the unpacked files. Throws AppError (and
  // leaves nothing behind) for an archive that cannot be read, holds no
  // "xray", or whose wanted entry is a link, a folder or too large.
  Task<std::string> unpack(std::string archive);
  void install(const std::string& staging);
  static void discard(const std::string& staging);
  // Removes staging folders an interrupted run left behind.
  void removeLeftovers();

 private:
  std::string _coreDir;
  CoreLimits _limits;
};

}  // namespace zelk
