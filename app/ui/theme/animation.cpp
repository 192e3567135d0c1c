/*
 * Drives one timed value by reading the scheduler's clock at each tick instead of counting ticks,
 * so a late tick lands further along the curve and does not stretch the animation.
 */
#include "ui/theme/animation.hpp"

#include <gtk/gtk.h>

#include <algorithm>

namespace zelk::ui {

bool animationsEnabled() {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return true;
  gboolean enabled = TRUE;
  g_object_get(settings, "gtk-enable-animations", &enabled, nullptr);
  return enabled != FALSE;
}

void Animation::start(std::chrono::milliseconds duration, Curve curve,
                      std::function<void(double)> onValue) {
  _timer.cancel();
  _onValue = std::move(onValue);
  _curve = curve;
  if (duration.count() <= 0 || !animationsEnabled()) {
    _onValue(1.0);
    return;
  }
  auto& scheduler = Scheduler::current();
  _start = scheduler.monotonic();
  _duration = duration;
  _timer = scheduler.every(std::chrono::milliseconds(16), [this] { step(); });
}

void Animation::step() {
  const auto elapsed = Scheduler::current().monotonic() - _start;
  // Both counts are in microseconds: 50 ms into 200 ms gives 50000 / 200000 = 0.25, which easeOut
  // turns into 1 - 0.75^3, about 0.58.
  const double t = std::clamp(double(elapsed.count()) / double(_duration.count()), 0.0, 1.0);
  // Cancelled before the callback runs, or an animation started there would lose its new timer.
  if (t >= 1.0) _timer.cancel();
  // The callback may start another animation on this object; it runs last.
  auto onValue = _onValue;
  onValue(t >= 1.0 ? 1.0 : _curve(t));
}

}  // namespace zelk::ui
