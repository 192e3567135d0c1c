#pragma once
// The engine's pid-file record and /proc reading, for tests that plant a
// leftover core as a crashed session would leave it, and where its API
// socket goes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/services/xray/xray_desktop_engine.hpp"

namespace zelk {

struct XrayDesktopEngineTestAccess {
  using CoreRecord = XrayDesktopEngine::CoreRecord;
  static std::string recordText(const CoreRecord& record) {
    return XrayDesktopEngine::_recordText(record);
  }
  static std::optional<CoreRecord> parseRecord(std::string_view text) {
    return XrayDesktopEngine::_parseRecord(text);
  }
  static std::optional<uint64_t> startTimeOf(int pid) {
    return XrayDesktopEngine::_startTimeOf(pid);
  }
  static std::optional<std::string> socketFolder(const std::string& runtimeDir,
                                                 const std::string& workDir) {
    return XrayDesktopEngine::_socketFolder(runtimeDir, workDir);
  }
  // The pid file a session that died would leave for the running `pid`.
  static std::string leftoverRecord(int pid, const std::string& configPath) {
    return recordText({pid, startTimeOf(pid), configPath});
  }
};

}  // namespace zelk
