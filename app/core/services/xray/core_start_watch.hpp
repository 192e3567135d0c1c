#pragma once
// Watches the core's error log for its start line ("Xray 26.7.28 started"),
// which the core writes there (not to standard output) once it has set up
// its inbounds. A file monitor wakes the watch at each change, and the log's
// end is then read without blocking the loop, one read at a time. seen()
// completes at the first start line and never fails; a log that cannot be
// watched or read simply never completes it, and the caller's polling
// decides. Destroying the watch stops it.
#include <gio/gio.h>

#include <string>
#include <string_view>

#include "core/async/gio.hpp"
#include "core/async/shared_result.hpp"
#include "core/async/task_scope.hpp"

namespace zelk {

class CoreStartWatch {
 public:
  // Made before the core starts, on the log that start made empty.
  explicit CoreStartWatch(std::string log);
  ~CoreStartWatch();
  CoreStartWatch(const CoreStartWatch&) = delete;
  CoreStartWatch& operator=(const CoreStartWatch&) = delete;

  SharedResult<void> seen() const { return _seen.result(); }
  bool isSeen() const { return _seen.isDone(); }

  // True for the core's start line, with or without its time stamp.
  static bool isStartLine(std::string_view line);

 private:
  static void onChanged(GFileMonitor* monitor, GFile* file, GFile* other, GFileMonitorEvent event,
                        gpointer self);
  Task<void> _check();

  std::string _log;
  GObjectPtr<GFileMonitor> _monitor;
  gulong _handler = 0;
  Completer<void> _seen;
  bool _checking = false;
  bool _again = false;  // a change came while a read ran
  TaskScope _scope;
};

}  // namespace zelk
