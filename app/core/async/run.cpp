/*
 * Turns the default GLib main context, blocking while idle, until a caller's condition holds.
 */
#include "core/async/run.hpp"

#include <glib.h>

namespace zelk {

void detail::iterateLoop(bool mayBlock) {
  g_main_context_iteration(nullptr, mayBlock);
}

void runLoopUntil(const std::function<bool()>& done) {
  while (!done()) detail::iterateLoop(true);
}

}  // namespace zelk
