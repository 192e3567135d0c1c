#pragma once
// The big round power button of the connection screens: a disc with the
// brand mark whose colours follow the power state (blending over 220 ms), an
// arc that turns while connecting, a halo that breathes while protected, a
// slight shrink while pressed and a circular keyboard-focus ring. It is one
// button for assistive technology, named after what a press does.
//
// The turning and breathing run on the scheduler's clock, only while the
// button is on screen and the desktop allows animations; otherwise no timer
// runs at all.
#include <gtkmm/button.h>

#include <functional>
#include <memory>

#include "core/async/change_notifier.hpp"
#include "core/state/connection_ticker.hpp"
#include "ui/components/focus_ring.hpp"

namespace zelk::ui {

struct PowerButtonProps {
  PowerState state = PowerState::off;
  std::function<void()> onTap{};
  int buttonSize = 184;
  int markSize = 76;
  bool autofocus = false;
};

class PowerButton : public FocusRing {
 public:
  // Room around the disc for the soft ring, the halo and the glow.
  static constexpr int kOuterSpace = 28;
  static constexpr int kStateChangeMs = 220;
  static constexpr int kSpinPeriodMs = 1100;
  static constexpr int kBreathePeriodMs = 1200;
  static constexpr int kPressMs = 140;

  explicit PowerButton(PowerButtonProps props);
  ~PowerButton() override;

  void setState(PowerState state);
  void setOnTap(std::function<void()> onTap) { _props.onTap = std::move(onTap); }
  PowerState state() const { return _props.state; }
  int buttonSize() const { return _props.buttonSize; }
  // Re-reads the accessible name (after a change of language).
  void refreshLabel();

  // What is drawn now, for tests and the drawing itself.
  bool arcTurning() const;
  double arcTurn() const;       // 0..1 of a full turn
  double haloOpacity() const;   // 0.55..1 while breathing, else 1
  double pressScale() const { return _pressScale; }
  bool animating() const;       // any timer of the button running
  Gtk::Button& disc();

 private:
  class Disc;
  struct Motion;
  void _syncAnimations();
  void _tap();
  void _press(bool down);
  void _paint(const Cairo::RefPtr<Cairo::Context>& cr, double size);

  PowerButtonProps _props;
  Disc* _disc;
  std::unique_ptr<Motion> _motion;
  double _pressScale = 1.0;
  ChangeNotifier::ListenerHandle _theme;
};

}  // namespace zelk::ui
