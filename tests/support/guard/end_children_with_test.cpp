// Linked into every test program (not part of the support library, whose
// objects are linked only when used): whatever a test starts through
// Subprocess (zelkctl, the stand-in core, shell scripts) ends with the test
// process, also when that dies on a failed assertion or a signal. And no
// test reaches the machine's system bus: one that needs a system bus starts
// its own and names it in DBUS_SYSTEM_BUS_ADDRESS.
#include <glib.h>

#include "core/async/process.hpp"

namespace {

[[maybe_unused]] const bool kChildrenEndWithTheTest = [] {
  zelk::Subprocess::endChildrenWithThisProcess();
  return true;
}();

[[maybe_unused]] const bool kNoSystemBus = [] {
  g_setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/zelk-test-system-bus", FALSE);
  return true;
}();

}  // namespace
