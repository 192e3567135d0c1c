/*
 * Completes a result once a start line appears in the tail of a log file. The constructor connects
 * a GIO file monitor, whose signal reaches onChanged(); that spawns _check() in the task scope,
 * which reads the tail until it finds the line or no further change is pending. _checking keeps it
 * to one read at a time.
 */
#include "core/services/xray/core_start_watch.hpp"

#include "core/services/xray/core_error_log.hpp"
#include "core/utils/text.hpp"

namespace zelk {

namespace {

// The start line is among the first the core writes.
constexpr size_t kLines = 50;
constexpr size_t kBytes = 64 * 1024;

}  // namespace

CoreStartWatch::CoreStartWatch(std::string log) : _log(std::move(log)) {
  GObjectPtr<GFile> file(g_file_new_for_path(_log.c_str()));
  _monitor.reset(g_file_monitor_file(file.get(), G_FILE_MONITOR_NONE, nullptr, nullptr));
  if (!_monitor) return;
  // Every change counts at once: the start line is one small write.
  g_file_monitor_set_rate_limit(_monitor.get(), 0);
  _handler =
      g_signal_connect(_monitor.get(), "changed", G_CALLBACK(&CoreStartWatch::onChanged), this);
}

CoreStartWatch::~CoreStartWatch() {
  // Without a monitor no handler was connected. Disconnecting comes first, so no signal can reach
  // a watch that is being destroyed.
  if (_monitor) {
    g_signal_handler_disconnect(_monitor.get(), _handler);
    g_file_monitor_cancel(_monitor.get());
  }
  _scope.close();
}

bool CoreStartWatch::isStartLine(std::string_view line) {
  line = text::trim(line);
  const size_t at = line.find("Xray ");
  return at != std::string_view::npos && line.ends_with(" started");
}

void CoreStartWatch::onChanged(GFileMonitor*, GFile*, GFile*, GFileMonitorEvent event,
                               gpointer self) {
  if (event != G_FILE_MONITOR_EVENT_CHANGED && event != G_FILE_MONITOR_EVENT_CREATED &&
      event != G_FILE_MONITOR_EVENT_CHANGES_DONE_HINT)
    return;
  auto* watch = static_cast<CoreStartWatch*>(self);
  if (watch->_seen.isDone()) return;
  if (watch->_checking) {
    // The running read may already be past the new text, so _check() is told to go round once
    // more.
    watch->_again = true;
    return;
  }
  watch->_checking = true;
  watch->_scope.spawn(watch->_check());
}

Task<void> CoreStartWatch::_check() {
  do {
    // Cleared before the read, not after it, so a change that arrives during the wait is kept.
    _again = false;
    std::optional<std::vector<std::string>> lines;
    try {
      lines = co_await coreerrorlog::readTail(_log, kLines, kBytes);
    } catch (const IoError&) {
      // Unreadable now; the next change tries again.
    }
    for (const std::string& line : lines.value_or(std::vector<std::string>{})) {
      if (isStartLine(line)) {
        _seen.complete();
        _checking = false;
        co_return;
      }
    }
  } while (_again);
  _checking = false;
}

}  // namespace zelk
