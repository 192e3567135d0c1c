#include "core/services/logs_model.hpp"

#include <deque>
#include <fstream>

#include "core/async/scheduler.hpp"
#include "core/storage/paths.hpp"
#include "core/utils/text.hpp"

namespace zelk {

LogDisplayLevel displayLevelOf(const VpnLogEntry& entry) {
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

void LogsModel::open() {
  compose();
  loadCoreLog();
}

void LogsModel::refresh() {
  compose();
  loadCoreLog();
}

void LogsModel::clear() {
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

void LogsModel::loadCoreLog() {
  std::ifstream in(_coreLogFile);
  if (!in) return;
  // Only the last lines are kept while reading, so a huge file costs no memory.
  std::deque<std::string> tail;
  for (std::string line; std::getline(in, line);) {
    if (text::trim(line).empty()) continue;
    tail.push_back(std::move(line));
    if (tail.size() > kCoreTailLines) tail.pop_front();
  }
  const DateTime now = Scheduler::current().now();
  _core.clear();
  for (const auto& line : tail) {
    const bool bad =
        line.find("[Error]") != std::string::npos || line.find("[Warning]") != std::string::npos;
    _core.push_back(
        VpnLogEntry{bad ? VpnLogLevel::error : VpnLogLevel::info, "ядро: " + line, now});
  }
  compose();
}

}  // namespace zelk
