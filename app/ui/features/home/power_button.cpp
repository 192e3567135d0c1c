/*
 * Paints a round button by hand: each state maps to a set of colours, and a repaint blends two of
 * these sets by the progress kept in Motion. Animation callbacks store progress and ask for a
 * redraw or a new scale, while the arc's angle and the halo's opacity are worked out from the
 * clock at paint time. _syncAnimations() decides whether the frame timer runs, so it has to be
 * called after a change of state, of visibility or of the desktop's animation setting.
 */
#include "ui/features/home/power_button.hpp"

#include <gtkmm/settings.h>

#include <cmath>

#include "core/theme/app_colors.hpp"
#include "ui/features/home/home_model.hpp"
#include "ui/theme/animation.hpp"
#include "ui/theme/app_theme.hpp"
#include "ui/theme/icons.hpp"

namespace zelk::ui {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

constexpr double kSoftRingWidth = 14;
constexpr double kHaloReach = 18;
constexpr double kArcOutset = 4;  // the arc's square is this much larger on every side
constexpr double kArcInset = 1.5;
constexpr double kArcWidth = 3;
constexpr double kPressedScale = 0.97;
constexpr double kHaloLow = 0.55;

// What the disc looks like in one state; a colour with alpha 0 is absent.
struct Look {
  Color disc, mark, glow, softRing, thinRing, successRing, halo, arc;
};

Look lookOf(PowerState state, const AppColors& c) {
  const Color none{0};
  switch (state) {
    case PowerState::off:
      return {c.accent, Color{0xFFFFFFFF}, c.accent.withAlpha(0.3), c.accentSoft, none, none,
              none, none};
    case PowerState::connecting:
      return {c.surface, c.accentText, none, c.accentSoft, c.border, none, none, c.accentBright};
    case PowerState::on:
      return {c.surface, c.textPrimary, none, none, none, c.success, c.successSoft, none};
    case PowerState::empty:
      return {c.surface, c.textFaint, none, none, c.border, none, none, none};
  }
  return {};
}

// Fades a part in or out in its own colour rather than through black.
Color blend(Color a, Color b, double t) {
  // An absent side borrows the other side's colour at alpha 0, so the blend between them changes
  // opacity and not hue. With both sides absent the result stays transparent, and the drawing
  // helpers skip it.
  if (a.alpha() == 0) a = b.withAlpha(0);
  if (b.alpha() == 0) b = a.withAlpha(0);
  return Color::lerp(a, b, t);
}

Look blend(const Look& a, const Look& b, double t) {
  return {blend(a.disc, b.disc, t),         blend(a.mark, b.mark, t),
          blend(a.glow, b.glow, t),         blend(a.softRing, b.softRing, t),
          blend(a.thinRing, b.thinRing, t), blend(a.successRing, b.successRing, t),
          blend(a.halo, b.halo, t),         blend(a.arc, b.arc, t)};
}

void setColor(const Cairo::RefPtr<Cairo::Context>& cr, Color color, double opacity = 1) {
  cr->set_source_rgba(color.red(), color.green(), color.blue(), color.alpha() * opacity);
}

void fillCircle(const Cairo::RefPtr<Cairo::Context>& cr, double cx, double cy, double radius,
                Color color, double opacity = 1) {
  if (color.alpha() * opacity <= 0) return;
  setColor(cr, color, opacity);
  cr->arc(cx, cy, radius, 0, 2 * M_PI);
  cr->fill();
}

void strokeCircle(const Cairo::RefPtr<Cairo::Context>& cr, double cx, double cy, double radius,
                  double width, Color color) {
  if (color.alpha() <= 0) return;
  setColor(cr, color);
  cr->set_line_width(width);
  cr->arc(cx, cy, radius, 0, 2 * M_PI);
  cr->stroke();
}

// A soft shadow under the disc: 10 px down, blur 25, spread -5. The blur of
// a circle this large is close to a Gaussian edge, drawn as radial stops.
void paintGlow(const Cairo::RefPtr<Cairo::Context>& cr, double cx, double cy, double radius,
               Color color) {
  if (color.alpha() <= 0) return;
  const double sigma = 25 * 0.57735 + 0.5;
  // The spread of -5 pulls the edge inside the disc. For a radius of 92 the edge lies at 87 and
  // sigma is about 14.9, so the fade runs from about 42 to 132, three sigmas each way.
  const double edge = radius - 5;
  const double outer = edge + 3 * sigma;
  auto gradient = Cairo::RadialGradient::create(cx, cy + 10, 0, cx, cy + 10, outer);
  constexpr int kStops = 16;
  const double inner = std::max(0.0, edge - 3 * sigma);
  gradient->add_color_stop_rgba(0, color.red(), color.green(), color.blue(), color.alpha());
  for (int i = 0; i <= kStops; ++i) {
    const double d = inner + (outer - inner) * i / kStops;
    // The Gaussian edge as a share of full strength: about 0.999 at `inner`, 0.5 at `edge` and
    // 0.001 at `outer`, so the gradient ends without a visible rim.
    const double strength = 0.5 * std::erfc((d - edge) / (sigma * M_SQRT2));
    gradient->add_color_stop_rgba(d / outer, color.red(), color.green(), color.blue(),
                                  color.alpha() * strength);
  }
  cr->set_source(gradient);
  cr->arc(cx, cy + 10, outer, 0, 2 * M_PI);
  cr->fill();
}

double easeInOut(double x) {
  return x < 0.5 ? 4 * x * x * x : 1 - std::pow(-2 * x + 2, 3) / 2;
}

}  // namespace

// The round touch area: only presses inside the circle count.
class PowerButton::Disc : public Gtk::Button {
 public:
  Disc(PowerButton& owner, int size) : _owner(owner) {
    set_size_request(size, size);
    set_focus_on_click(false);
    set_relief(Gtk::RELIEF_NONE);
    get_style_context()->add_class("app-transparent");
  }

 protected:
  // The base class is not called, so the theme's own button drawing does not appear; the owner
  // paints everything.
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    _owner._paint(cr, get_allocated_width());
    return true;
  }
  void on_size_allocate(Gtk::Allocation& allocation) override {
    // The base class goes first because it sets a clip of its own, which would replace the wider
    // one set below.
    Gtk::Button::on_size_allocate(allocation);
    // The rings, the halo and the glow reach outside the disc.
    const int reach = kOuterSpace;
    GdkRectangle clip{allocation.get_x() - reach, allocation.get_y() - reach,
                      allocation.get_width() + 2 * reach, allocation.get_height() + 2 * reach};
    gtk_widget_set_clip(GTK_WIDGET(gobj()), &clip);
  }
  bool on_button_press_event(GdkEventButton* event) override {
    // Returning true swallows a press in the square's corners, so the base class never sees it and
    // no click follows.
    if (event->button == 1 && !inside(event->x, event->y)) return true;
    // Double and triple clicks deliver extra event types for the same press; testing for
    // GDK_BUTTON_PRESS keeps them from restarting the shrink.
    if (event->button == 1 && event->type == GDK_BUTTON_PRESS) _owner._press(true);
    return Gtk::Button::on_button_press_event(event);
  }
  bool on_button_release_event(GdkEventButton* event) override {
    // Not limited to the circle: the pointer may have left it while the button was held, and the
    // disc must still grow back.
    if (event->button == 1) _owner._press(false);
    return Gtk::Button::on_button_release_event(event);
  }

 private:
  bool inside(double x, double y) const {
    const double r = get_allocated_width() / 2.0;
    // For a 184 px disc the radius is 92, and the corner at (0, 0) is about 130 from the centre,
    // hence outside.
    return std::hypot(x - r, y - r) <= r;
  }
  PowerButton& _owner;
};

// Animation state shared by setState(), _press(), _syncAnimations() and the drawing code.
struct PowerButton::Motion {
  Animation change;  // from the previous state's look to the current one
  PowerState from = PowerState::off;
  // Progress of the colour change; at 1 the current state's look is drawn alone.
  double changeT = 1;
  Animation press;
  double pressFrom = 1;
  double pressTo = 1;
  Timer frames;  // repaints while turning or breathing
  milliseconds framePeriod{0};
  bool spinning = false;
  bool breathing = false;
  // Clock readings from the moment each motion began. Phases are measured from them, so a late or
  // dropped frame does not slow the motion.
  microseconds spinStart{};
  microseconds breatheStart{};
  sigc::connection animationsSetting;
};

// The base class is initialised first, so it reads props.buttonSize before props is moved into
// _props. Disc receives a half-built owner here and may only store the reference.
PowerButton::PowerButton(PowerButtonProps props)
    : FocusRing(*Gtk::make_managed<Disc>(*this, props.buttonSize),
                Style{.borderRadius = props.buttonSize / 2.0, .circle = true, .gap = 6, .thickness = 4}),
      _props(std::move(props)),
      _motion(std::make_unique<Motion>()) {
  // The cast relies on the child being the Disc passed to FocusRing above.
  _disc = static_cast<Disc*>(get_child());
  _motion->from = _props.state;
  set_margin_start(kOuterSpace);
  set_margin_end(kOuterSpace);
  set_margin_top(kOuterSpace);
  set_margin_bottom(kOuterSpace);
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_CENTER);
  _disc->signal_clicked().connect([this] { _tap(); });
  // Focus is taken each time the disc is mapped, not just the first time.
  if (_props.autofocus) _disc->signal_map().connect([this] { _disc->grab_focus(); });
  signal_map().connect([this] { _syncAnimations(); });
  signal_unmap().connect([this] { _syncAnimations(); });
  if (auto settings = Gtk::Settings::get_default()) {
    _motion->animationsSetting =
        settings->property_gtk_enable_animations().signal_changed().connect(
            [this] { _syncAnimations(); });
  }
  _theme = AppTheme::instance().changes().addListener([this] { _disc->queue_draw(); });
  refreshLabel();
  _disc->show();
  _syncAnimations();
}

PowerButton::~PowerButton() {
  // The settings object outlives this button and its handler captures `this`, so the connection
  // has to be cut here.
  _motion->animationsSetting.disconnect();
}

Gtk::Button& PowerButton::disc() {
  return *_disc;
}

void PowerButton::refreshLabel() {
  _disc->get_accessible()->set_name(powerButtonLabel(_props.state));
}

void PowerButton::setState(PowerState state) {
  if (state == _props.state) {
    // The same state can still need a new name, because the label's text may have changed.
    refreshLabel();
    return;
  }
  // Blend from what is drawn now, even in the middle of another change.
  _motion->from = _motion->changeT >= 1 ? _props.state : _motion->from;
  _props.state = state;
  refreshLabel();
  _motion->changeT = 0;
  _motion->change.start(milliseconds(kStateChangeMs), curves::linear, [this](double t) {
    _motion->changeT = t;
    // Once finished, both ends of the blend are the same state, so later repaints show it unmixed.
    if (t >= 1) _motion->from = _props.state;
    _disc->queue_draw();
  });
  _syncAnimations();
}

void PowerButton::_tap() {
  if (!_props.onTap) return;
  auto onTap = _props.onTap;  // the handler may replace itself
  onTap();
}

void PowerButton::_press(bool down) {
  // Starts from the scale reached so far, so a quick release does not jump: let go at 0.98, the
  // disc is at 0.99 when t is 0.5.
  _motion->pressFrom = _pressScale;
  _motion->pressTo = down ? kPressedScale : 1.0;
  _motion->press.start(milliseconds(kPressMs), curves::easeOut, [this](double t) {
    _pressScale = _motion->pressFrom + (_motion->pressTo - _motion->pressFrom) * t;
    setChildScale(_pressScale);
  });
}

// Can be called repeatedly: it compares what should move with what already does, and touches the
// timer only on a difference.
void PowerButton::_syncAnimations() {
  Motion& m = *_motion;
  const bool allowed = animationsEnabled();
  const auto now = Scheduler::current().monotonic();
  const bool spin = allowed && _props.state == PowerState::connecting;
  const bool breathe = allowed && _props.state == PowerState::on;
  // The start time is set only on entering the motion. A repeated call, such as one from mapping,
  // keeps the phase.
  if (spin && !m.spinning) m.spinStart = now;
  if (breathe && !m.breathing) m.breatheStart = now;
  m.spinning = spin;
  m.breathing = breathe;
  // Frames only while something moves on screen; the slow breathing needs fewer.
  const milliseconds period = !get_mapped()  ? milliseconds(0)
                              : m.spinning   ? milliseconds(16)
                              : m.breathing  ? milliseconds(33)
                                             : milliseconds(0);
  // A running timer with the right period is left alone, so its next frame is not put off. The
  // active() test lets a timer that has ended be started again at the same period.
  if (period == m.framePeriod && (period.count() == 0 || m.frames.active())) return;
  m.framePeriod = period;
  m.frames.cancel();
  if (period.count() > 0) {
    m.frames = Scheduler::current().every(period, [this] { _disc->queue_draw(); });
  }
  // Also needed when the timer has just stopped: this last repaint shows the arc unrotated or the
  // halo at full opacity.
  _disc->queue_draw();
}

bool PowerButton::arcTurning() const {
  return _motion->spinning;
}

double PowerButton::arcTurn() const {
  if (!_motion->spinning) return 0;
  const auto elapsed = Scheduler::current().monotonic() - _motion->spinStart;
  // In microseconds, like the clock: 1,375,000 elapsed with a period of 1,100,000 leaves 275,000,
  // a quarter turn.
  const int64_t period = int64_t(kSpinPeriodMs) * 1000;
  return double(elapsed.count() % period) / double(period);
}

double PowerButton::haloOpacity() const {
  if (!_motion->breathing) return 1;
  // Starts at full opacity, fades to the low point and back, each way one period.
  const auto elapsed = Scheduler::current().monotonic() - _motion->breatheStart;
  const int64_t period = int64_t(kBreathePeriodMs) * 1000;
  // p runs from 0 to 2 over a fade down and back up. At 1,800,000 microseconds p is 1.5, x is 0.5
  // and the opacity is 0.55 + 0.45 * 0.5 = 0.775.
  const double p = double(elapsed.count() % (2 * period)) / double(period);
  const double x = p <= 1 ? 1 - p : p - 1;
  return kHaloLow + (1 - kHaloLow) * easeInOut(x);
}

bool PowerButton::animating() const {
  return _motion->frames.active() || _motion->change.running() || _motion->press.running();
}

void PowerButton::_paint(const Cairo::RefPtr<Cairo::Context>& cr, double size) {
  const AppColors& palette = colors();
  const Look look = blend(lookOf(_motion->from, palette), lookOf(_props.state, palette),
                          _motion->changeT);
  const double r = size / 2;
  const double c = r;
  // Painted back to front: halo, glow and soft ring are filled circles, and the disc then covers
  // their middle, leaving just the outer parts visible.
  fillCircle(cr, c, c, r + kHaloReach, look.halo, haloOpacity());
  paintGlow(cr, c, c, r, look.glow);
  fillCircle(cr, c, c, r + kSoftRingWidth, look.softRing);
  fillCircle(cr, c, c, r, look.disc);
  strokeCircle(cr, c, c, r - 0.5, 1, look.thinRing);
  // A stroke is centred on its path, so a 3 px line at r - 1.5 ends exactly at the disc's edge.
  strokeCircle(cr, c, c, r - 1.5, 3, look.successRing);
  const double mark = _props.markSize;
  paintBrandMark(cr->cobj(), c - mark / 2, c - mark / 2, mark, look.mark);
  if (look.arc.alpha() > 0) {
    cr->save();
    // The origin moves to the centre first, so that the rotation turns the arc around the disc.
    cr->translate(c, c);
    cr->rotate(2 * M_PI * arcTurn());
    setColor(cr, look.arc);
    cr->set_line_width(kArcWidth);
    cr->set_line_cap(Cairo::LINE_CAP_ROUND);
    const double start = -3 * M_PI / 4;
    // Half a circle, at angle 0 from upper left over the top to lower right. The radius is r +
    // 2.5, so the 3 px stroke covers r + 1 to r + 4, clear of the disc.
    cr->arc(0, 0, r + kArcOutset - kArcInset, start, start + M_PI);
    cr->stroke();
    cr->restore();
  }
}

}  // namespace zelk::ui
