#pragma once
// The logs screen.
// Plain texts are strings; texts with inserted values are functions.
#include <functional>
#include <string>

namespace zelk {

struct LogsMessages {
  std::string logsTitle;
  std::string logsBack;
  std::string logsRefresh;
  std::string logsCopyAll;
  std::string logsClear;
  std::string logsCoreFile;
  std::string logsOpen;
  std::string logsEmpty;
  std::string logsCopied;
  std::string logsCoreNotFound;
  std::function<std::string(const std::string& path)> logsPath;

  static LogsMessages en();
  static LogsMessages ru();
};

}  // namespace zelk
