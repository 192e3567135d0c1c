#pragma once
// What the logs screen shows: a snapshot of the VPN log followed by the tail
// of the core's error log file, and what its actions do to them.
#include <string>
#include <vector>

#include "core/async/task.hpp"
#include "core/utils/logger.hpp"

namespace zelk {

// How a line is labelled on screen.
enum class LogDisplayLevel { info, warn, error };

LogDisplayLevel displayLevelOf(const VpnLogEntry& entry);
const char* labelOf(LogDisplayLevel level);  // "INFO", "WARN", "ERROR"

class LogsModel {
 public:
  static constexpr size_t kCoreTailLines = 200;

  // file: the core's error log ("{appSupport}/xray/xray-error.log" by default).
  explicit LogsModel(std::string coreLogFile = defaultCoreLogFile());
  static std::string defaultCoreLogFile();

  const std::vector<VpnLogEntry>& entries() const { return _entries; }
  const std::string& coreLogFile() const { return _coreLogFile; }

  // On opening: the VPN log at once, then the core log's tail once it has
  // been read (asynchronously; the owner's scope ends a read it no longer wants).
  Task<void> open();
  // New VPN log lines at once, then the core log read again.
  Task<void> refresh();
  // Empties the VPN log itself and the view; the core file is left alone.
  void clear();
  // Every entry as "[HH:MM:SS] message", one per line.
  std::string copyAllText() const;

 private:
  Task<void> loadCoreLog();
  void compose();

  std::string _coreLogFile;
  std::vector<VpnLogEntry> _core;
  std::vector<VpnLogEntry> _entries;
  uint64_t _cleared = 0;  // a read that began before a clear() brings nothing back
};

}  // namespace zelk
