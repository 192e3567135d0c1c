#pragma once
// A value that runs from 0 to 1 over a duration, stepped by the scheduler
// (about 60 steps a second), so tests drive animations in virtual time.
#include <chrono>
#include <functional>

#include "core/async/scheduler.hpp"

namespace zelk::ui {

namespace curves {
inline double linear(double t) {
  return t;
}
inline double easeOut(double t) {
  return 1 - (1 - t) * (1 - t) * (1 - t);
}
}  // namespace curves

// False when the desktop asks for no animations (GTK's gtk-enable-animations).
bool animationsEnabled();

class Animation {
 public:
  using Curve = double (*)(double);

  // Calls onValue(curve(t)) on every step and finally with 1. A duration of 0
  // (or animations turned off) calls it once with 1 at once. Starting again
  // replaces the running animation.
  void start(std::chrono::milliseconds duration, Curve curve, std::function<void(double)> onValue);
  void stop() { _timer.cancel(); }
  bool running() const { return _timer.active(); }

 private:
  void step();

  Timer _timer;
  std::chrono::microseconds _start{};
  std::chrono::microseconds _duration{};
  Curve _curve = curves::linear;
  std::function<void(double)> _onValue;
};

}  // namespace zelk::ui
