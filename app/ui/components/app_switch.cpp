/*
 * Draws the whole switch itself with Cairo over a GTK toggle button, which supplies input, focus
 * and the accessible state. A user's click goes to the callback and changes nothing here; setValue
 * updates the value and GTK's active flag at once, then animates _position, from which on_draw
 * derives track colour and knob place. The _settingValue flag tells the two kinds of click apart.
 */
#include "ui/components/app_switch.hpp"

#include <cmath>

#include "ui/components/surface.hpp"
#include "ui/theme/animation.hpp"
#include "ui/theme/app_theme.hpp"
#include "ui/theme/focus_ring.hpp"

namespace zelk::ui {
namespace {

// These give an inset of 2 around the knob and a travel of 51 - 27 - 4 = 20 pixels.
constexpr double kTrackWidth = 51, kTrackHeight = 31, kKnob = 27;
constexpr std::chrono::milliseconds kSlideMs{200};

const FocusRingPainter& ringPainter() {
  static const FocusRingPainter painter(
      {.borderRadius = kTrackHeight / 2, .gap = 2, .thickness = 3});
  return painter;
}

void setSource(const Cairo::RefPtr<Cairo::Context>& cr, Color color) {
  cr->set_source_rgba(color.red(), color.green(), color.blue(), color.alpha());
}

}  // namespace

struct AppSwitch::Motion {
  Animation animation;
  ChangeNotifier::ListenerHandle theme;
};

AppSwitch::AppSwitch(bool value, std::function<void(bool)> onChanged)
    : _value(value),
      _position(value ? 1 : 0),
      _onChanged(std::move(onChanged)),
      _motion(std::make_unique<Motion>()) {
  addClasses(*this, "app-switch app-transparent");
  set_size_request(int(kTrackWidth), int(kTrackHeight));
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_CENTER);
  set_focus_on_click(false);
  set_relief(Gtk::RELIEF_NONE);
  // set_active emits clicked when the state differs, which lands in on_clicked; the flag lets GTK
  // toggle there instead of reporting a user's request to the callback.
  _settingValue = true;
  set_active(value);
  _settingValue = false;
  _motion->theme = AppTheme::instance().changes().addListener([this] { queue_draw(); });
}

AppSwitch::~AppSwitch() = default;

void AppSwitch::on_size_allocate(Gtk::Allocation& allocation) {
  Gtk::ToggleButton::on_size_allocate(allocation);
  ringPainter().allocate(*this);
}

void AppSwitch::on_clicked() {
  // Only the owner changes the value; a click merely asks for it.
  if (_settingValue) {
    // GTK's own handler is what flips the active flag, so it runs only for changes made by
    // setValue or the constructor. Skipping it for a user's click keeps the announced state equal
    // to _value.
    Gtk::ToggleButton::on_clicked();
    return;
  }
  if (_onChanged) {
    // The copy keeps the function alive if the handler destroys the switch.
    auto onChanged = _onChanged;
    onChanged(!_value);
  }
}

void AppSwitch::setValue(bool value) {
  if (value == _value) return;
  _value = value;
  _settingValue = true;
  set_active(value);
  _settingValue = false;
  // Starts from where the knob is now, not from the old end: turned off at position 0.4, it passes
  // 0.2 at t = 0.5 without a jump.
  const double from = _position;
  const double to = value ? 1 : 0;
  _motion->animation.start(kSlideMs, curves::easeOut, [this, from, to](double t) {
    _position = from + (to - from) * t;
    queue_draw();
  });
}

bool AppSwitch::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const auto& palette = colors();
  const double x = (get_allocated_width() - kTrackWidth) / 2;
  const double y = (get_allocated_height() - kTrackHeight) / 2;
  const double r = kTrackHeight / 2;
  // Two half circles joined by close_path form the pill; the new sub-path avoids a line from an
  // earlier current point.
  cr->begin_new_sub_path();
  cr->arc(x + r, y + r, r, M_PI / 2, 3 * M_PI / 2);
  cr->arc(x + kTrackWidth - r, y + r, r, -M_PI / 2, M_PI / 2);
  cr->close_path();
  setSource(cr, Color::lerp(palette.borderStrong, palette.accent, _position));
  cr->fill();

  const double inset = (kTrackHeight - kKnob) / 2;
  // The knob's centre lies 15.5 from the track's left edge when off and 35.5 when on.
  const double knobX = x + inset + kKnob / 2 + _position * (kTrackWidth - kKnob - 2 * inset);
  const double knobY = y + kTrackHeight / 2;
  // A soft shadow: a few widening rings of fading black under the knob.
  for (int i = 3; i >= 1; --i) {
    // Radii are 15.9, 15.1 and 14.3, largest first; the discs overlap, so the black builds up
    // towards the knob.
    cr->arc(knobX, knobY + 1.5, kKnob / 2 + i * 0.8, 0, 2 * M_PI);
    cr->set_source_rgba(0, 0, 0, 0.05);
    cr->fill();
  }
  cr->arc(knobX, knobY, kKnob / 2, 0, 2 * M_PI);
  cr->set_source_rgb(1, 1, 1);
  cr->fill();
  if (FocusRingPainter::shows(*this)) {
    // Moves the origin to the track's corner for the painter. It comes last because the shift
    // would displace later drawing.
    cr->translate(x, y);
    ringPainter().stroke(cr, kTrackWidth, kTrackHeight);
  }
  return true;
}

}  // namespace zelk::ui
