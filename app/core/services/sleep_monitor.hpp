#pragma once
// SleepMonitor: the system's sleep and wake, as logind tells them on the
// system bus.
//
// While someone asks for it (hold() until release()), the monitor holds a
// logind "delay" inhibitor for sleep: a file descriptor whose closing tells
// logind we are ready to sleep. When logind announces sleep
// (PrepareForSleep(true)) the monitor notes it, publishes `sleeping` and
// closes the lock so the system is not held back; after the wake
// (PrepareForSleep(false)) it publishes `resumed` and, when still asked,
// takes a new lock.
//
// Every bus call is asynchronous. Without a bus or without logind on it the
// monitor writes one log line and publishes nothing; nothing fails. Events
// arrive on the stream on a later turn of the loop.
#include <memory>
#include <string>

#include "core/async/stream.hpp"
#include "core/async/task.hpp"
#include "core/async/task_scope.hpp"

typedef struct _GDBusConnection GDBusConnection;

namespace zelk {

enum class SleepEvent { sleeping, resumed };

class SleepMonitor {
 public:
  // `busAddress` empty = the system bus; tests pass a bus of their own.
  explicit SleepMonitor(std::string busAddress = {});
  ~SleepMonitor();
  SleepMonitor(const SleepMonitor&) = delete;
  SleepMonitor& operator=(const SleepMonitor&) = delete;

  // Connects to the bus and starts listening (again: nothing).
  void start();
  // Asks for the delay lock / gives it up; both idempotent.
  void hold();
  void release();

  BroadcastStream<SleepEvent> events() const { return _events.stream(); }
  // A lock is held right now (not while sleeping, nor while logind is away).
  bool holding() const { return _fd >= 0; }
  // The bus connection is ready and the signal subscribed.
  bool listening() const { return _signal != 0; }

 private:
  Task<void> _connect();
  Task<void> _reconcile();
  Task<int> _inhibit();
  void _onPrepareForSleep(bool sleeping);
  void _closeLock();
  void _unavailable(const std::string& why);

  std::string _address;
  GDBusConnection* _bus = nullptr;
  unsigned _signal = 0;
  bool _started = false;
  bool _wanted = false;
  bool _sleeping = false;
  bool _busy = false;  // one lock call at a time
  bool _reported = false;
  int _fd = -1;
  StreamController<SleepEvent> _events;
  TaskScope _scope;
};

}  // namespace zelk
