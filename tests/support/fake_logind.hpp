#pragma once
// A stand-in for logind on a test's own bus: it owns the name
// org.freedesktop.login1 and answers the Manager's Inhibit with a real file
// descriptor (the write end of a pipe), so the test sees a lock released the
// moment the client closes it. prepareForSleep() emits the signal that
// announces sleep (true) and wake (false). Everything runs on the test's loop.
#include <gio/gio.h>

#include <functional>
#include <string>
#include <vector>

namespace zelk::test {

class FakeLogind {
 public:
  // Connects to the bus at `address` and takes the name; ok() tells.
  explicit FakeLogind(const std::string& address);
  ~FakeLogind();
  FakeLogind(const FakeLogind&) = delete;
  FakeLogind& operator=(const FakeLogind&) = delete;

  bool ok() const { return _named; }
  void prepareForSleep(bool sleeping);

  // Locks handed out and not yet closed by their holder.
  int locksHeld() const { return static_cast<int>(_locks.size()); }
  // "what|who|why|mode" of every Inhibit call, in order.
  const std::vector<std::string>& requests() const { return _requests; }
  // "lock taken" / "lock released", as they happen.
  std::function<void(const std::string& event)> onEvent;

 private:
  struct Lock {
    int readEnd;
    guint watch;
  };
  static void onMethod(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                       const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                       gpointer self);
  static gboolean onHangUp(gint fd, GIOCondition, gpointer self);
  void inhibit(GVariant* parameters, GDBusMethodInvocation* invocation);
  void event(const std::string& what);

  GDBusConnection* _bus = nullptr;
  guint _object = 0;
  bool _named = false;
  std::vector<Lock> _locks;
  std::vector<std::string> _requests;
};

}  // namespace zelk::test
