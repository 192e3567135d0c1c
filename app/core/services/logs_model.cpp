/*
 * Builds the log view from two sources, the in-memory VPN buffer and lines read from the core's
 * file. open and refresh both compose at once from what is held, then await loadCoreLog, which
 * replaces the core lines and composes again. A counter raised by clear tells a pending read that
 * its result is stale.
 */
#include "core/services/logs_model.hpp"

#include "core/async/scheduler.hpp"
#include "core/services/xray/core_error_log.hpp"
#include "core/storage/paths.hpp"

namespace zelk {

LogDisplayLevel displayLevelOf(const VpnLogEntry& entry) {
  // Checked before the level because loadCoreLog stores warning lines as errors; in the other
  // order they would show as ERROR.
  if (entry.message.find("[Warning]") != std::string::npos) return LogDisplayLevel::warn;
  return entry.level == VpnLogLevel::error ? LogDisplayLevel::error : LogDisplayLevel::info;
}

const char* labelOf(LogDisplayLevel level) {
  switch (level) {
    case LogDisplayLevel::warn:
      return "WARN";
    case LogDisplayLevel::error:
      return "ERROR";
    default:
      return "INFO";
  }
}

LogsModel::LogsModel(std::string coreLogFile) : _coreLogFile(std::move(coreLogFile)) {}

std::string LogsModel::defaultCoreLogFile() {
  return paths::applicationSupportDir() + "/xray/xray-error.log";
}

Task<void> LogsModel::open() {
  compose();
  co_await loadCoreLog();
}

Task<void> LogsModel::refresh() {
  compose();
  co_await loadCoreLog();
}

void LogsModel::clear() {
  ++_cleared;
  vpnLogBuffer().clear();
  _core.clear();
  _entries.clear();
}

std::string LogsModel::copyAllText() const {
  std::string out;
  for (const auto& entry : _entries) {
    if (!out.empty()) out += "\n";
    out += entry.toString();
  }
  return out;
}

void LogsModel::compose() {
  const auto& buffer = vpnLogBuffer();
  _entries.assign(buffer.begin(), buffer.end());
  _entries.insert(_entries.end(), _core.begin(), _core.end());
}

Task<void> LogsModel::loadCoreLog() {
  const uint64_t cleared = _cleared;
  std::optional<std::vector<std::string>> tail;
  try {
    tail = co_await coreerrorlog::readTail(_coreLogFile, kCoreTailLines);
  } catch (const std::exception&) {
    co_return;  // an unreadable log leaves the list as it is
  }
  // No tail keeps the earlier core lines. A read begun at count 4 is dropped if clear has since
  // made it 5.
  if (!tail || cleared != _cleared) co_return;
  const DateTime now = Scheduler::current().now();
  _core.clear();
  for (const auto& line : *tail) {
    const bool bad =
        line.find("[Error]") != std::string::npos || line.find("[Warning]") != std::string::npos;
    _core.push_back(
        VpnLogEntry{bad ? VpnLogLevel::error : VpnLogLevel::info, "ядро: " + line, now});
  }
  // Also takes in VPN lines logged while the file was being read.
  compose();
}

}  // namespace zelk
