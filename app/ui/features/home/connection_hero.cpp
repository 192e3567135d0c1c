/*
 * Builds the button, the title row and a two-page stack once, then only rewrites labels and
 * switches the page as values arrive. Setters store into _props first; showTexts() then writes
 * what depends on state and language, and showClock() the time and rates. The live variant feeds
 * those setters: a state notice while mapped, or being mapped, runs sync(), while the ticker's
 * redraw hook goes straight to setClock(). A press travels the other way, through tap() into the
 * ticker's togglePower().
 */
#include "ui/features/home/connection_hero.hpp"

#include <gtkmm/drawingarea.h>
#include <gtkmm/label.h>
#include <gtkmm/stack.h>

#include <cmath>

#include "core/l10n/l10n.hpp"
#include "core/state/app_state.hpp"
#include "core/theme/format.hpp"
#include "ui/app_scope.hpp"
#include "ui/components/cards.hpp"
#include "ui/features/home/home_model.hpp"
#include "ui/features/home/max_width.hpp"
#include "ui/features/home/power_button.hpp"
#include "ui/features/servers/server_sheets.hpp"
#include "ui/navigation/overlay_host.hpp"
#include "ui/navigation/weak_widget.hpp"
#include "ui/theme/app_theme.hpp"
#include "ui/theme/icons.hpp"

namespace zelk::ui {
namespace {

constexpr int kSubtitleWidth = 300;
constexpr int kDotSize = 8;

// Compares first, so a clock tick that leaves a rate unchanged does not touch its label.
void setText(Gtk::Label& label, const std::string& text) {
  if (label.get_text() != text) label.set_text(text);
}

// The title in the display font at the hero's own size.
void sizeTitle(Gtk::Label& label, int size) {
  Pango::AttrList attributes;
  // Absolute size is given in Pango units, not points, so the font resolution does not scale it:
  // 28 becomes 28 * 1024 = 28672.
  auto pixels = Pango::Attribute::create_attr_size_absolute(size * PANGO_SCALE);
  attributes.insert(pixels);
  // Tightens the letters by one percent of the size: for 28, -0.01 * 28 * 1024 = -286.72, rounded
  // to -287 Pango units.
  auto spacing = Pango::Attribute::create_attr_letter_spacing(int(std::lround(-0.01 * size * PANGO_SCALE)));
  attributes.insert(spacing);
  label.set_attributes(attributes);
}

// The small "protected" dot before the title.
class Dot : public Gtk::DrawingArea {
 public:
  Dot() {
    set_size_request(kDotSize, kDotSize);
    set_valign(Gtk::ALIGN_CENTER);
    // The colour is read while drawing, so a theme change needs no more than a repaint.
    _theme = AppTheme::instance().changes().addListener([this] { queue_draw(); });
  }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    const Color color = colors().success;
    cr->set_source_rgba(color.red(), color.green(), color.blue(), color.alpha());
    // Centred in the allocation, which may exceed the requested size; the radius stays at 4
    // whatever space is given.
    cr->arc(get_allocated_width() / 2.0, get_allocated_height() / 2.0, kDotSize / 2.0, 0, 2 * M_PI);
    cr->fill();
    return true;
  }

 private:
  ChangeNotifier::ListenerHandle _theme;
};

}  // namespace

// Only the look is set here. State, detail and values keep their defaults until the live hero
// fills them in.
ConnectionHeroProps mobileHeroSizes() {
  return {.buttonSize = 184, .markSize = 76, .titleSize = 24};
}

ConnectionHeroProps desktopHeroSizes() {
  return {.buttonSize = 200, .markSize = 84, .titleSize = 28};
}

ConnectionHero::ConnectionHero(ConnectionHeroProps props)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), _props(std::move(props)) {
  set_halign(Gtk::ALIGN_CENTER);
  // The parameter has been moved from by now, so everything below must read _props.
  _button = Gtk::make_managed<PowerButton>(PowerButtonProps{.state = _props.state,
                                                            .onTap = _props.onTap,
                                                            .buttonSize = _props.buttonSize,
                                                            .markSize = _props.markSize});
  pack_start(*_button, Gtk::PACK_SHRINK);

  auto* titleRow = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
  titleRow->set_halign(Gtk::ALIGN_CENTER);
  titleRow->set_margin_top(4);
  _dot = Gtk::make_managed<Dot>();
  // showTexts() alone decides whether the dot is visible. Without this, a show_all() on a parent
  // would reveal it in every state.
  _dot->set_no_show_all(true);
  titleRow->pack_start(*_dot, Gtk::PACK_SHRINK);
  _title = makeLabel("", "t-title fg-text-primary");
  sizeTitle(*_title, _props.titleSize);
  titleRow->pack_start(*_title, Gtk::PACK_SHRINK);
  pack_start(*titleRow, Gtk::PACK_SHRINK);

  // The hint and the protected block take turns in one place of one height,
  // so the button does not move when the state changes.
  _below = Gtk::make_managed<Gtk::Stack>();
  _below->set_homogeneous(true);
  _below->set_margin_top(8);
  _subtitle = makeLabel("", "t-body fg-text-muted");
  _subtitle->set_line_wrap(true);
  _subtitle->set_justify(Gtk::JUSTIFY_CENTER);
  _subtitle->set_xalign(0.5);
  _subtitle->set_valign(Gtk::ALIGN_START);
  auto* hint = Gtk::make_managed<MaxWidth>(*_subtitle, kSubtitleWidth);
  hint->show_all();
  _below->add(*hint, "hint");

  auto* protectedBlock = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 10);
  protectedBlock->set_valign(Gtk::ALIGN_START);
  _clock = makeLabel("", "t-body t-num fg-text-secondary");
  _clock->set_xalign(0.5);
  // Connection time and detail share this label, so when space is short the end of the detail is
  // cut and the time stays readable.
  _clock->set_ellipsize(Pango::ELLIPSIZE_END);
  protectedBlock->pack_start(*_clock, Gtk::PACK_SHRINK);
  auto* rates = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 24);
  rates->set_halign(Gtk::ALIGN_CENTER);
  // Index 0 is download and 1 is upload in all of these arrays, and in _units and _rateIcons too;
  // showTexts() and the rate getters rely on that order.
  Gtk::Label** values[2] = {&_down, &_up};
  const IconRole icons[2] = {IconRole::arrowDown, IconRole::arrowUp};
  const std::string names[2] = {L10n::s().homeDownload, L10n::s().homeUpload};
  for (int i = 0; i < 2; ++i) {
    auto* rate = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
    // Only the arrow tells the two rates apart, so the icon carries a name for assistive
    // technology, which showTexts() keeps in the active language.
    _rateIcons[i] = Gtk::make_managed<AppIcon>(appIcon(icons[i]), 16, ColorRole::textMuted,
                                               std::nullopt, names[i]);
    *values[i] = makeLabel("", "t-body w-600 t-num fg-text-primary");
    _units[i] = makeLabel("", "t-caption fg-text-muted");
    // The number and its unit use different text styles; the shared baseline keeps them on one
    // line of writing.
    _units[i]->set_valign(Gtk::ALIGN_BASELINE);
    (*values[i])->set_valign(Gtk::ALIGN_BASELINE);
    rate->pack_start(*_rateIcons[i], Gtk::PACK_SHRINK);
    rate->pack_start(**values[i], Gtk::PACK_SHRINK);
    rate->pack_start(*_units[i], Gtk::PACK_SHRINK);
    rates->pack_start(*rate, Gtk::PACK_SHRINK);
  }
  protectedBlock->pack_start(*rates, Gtk::PACK_SHRINK);
  // A stack only switches to a shown child.
  protectedBlock->show_all();
  _below->add(*protectedBlock, "protected");
  pack_start(*_below, Gtk::PACK_SHRINK);

  // Both stack pages must have been added by now, since showTexts() selects one by name.
  showTexts();
  showClock();
}

// The state is stored before the redraws because both read it. showClock() is needed here since it
// writes nothing outside state on: values that arrived earlier wait in _props and reach the labels
// on the change to on.
void ConnectionHero::setState(PowerState state) {
  if (state == _props.state) return;
  _props.state = state;
  _button->setState(state);
  showTexts();
  showClock();
}

void ConnectionHero::setClock(int64_t elapsedSeconds, double downMbps, double upMbps) {
  _props.elapsedSeconds = elapsedSeconds;
  _props.downMbps = downMbps;
  _props.upMbps = upMbps;
  showClock();
}

void ConnectionHero::setDetail(std::optional<std::string> detail) {
  if (detail == _props.detail) return;
  _props.detail = std::move(detail);
  showClock();
}

// Goes round setState(), which would return early because the state itself has not changed.
void ConnectionHero::refreshTexts() {
  _button->refreshLabel();
  showTexts();
  showClock();
}

void ConnectionHero::showTexts() {
  const auto& m = L10n::s();
  const HeroTexts texts = heroTextsOf(_props.state);
  setText(*_title, texts.title);
  _dot->set_visible(texts.protectedDot);
  setText(*_subtitle, texts.subtitle);
  _rateIcons[0]->get_accessible()->set_name(m.homeDownload);
  _rateIcons[1]->get_accessible()->set_name(m.homeUpload);
  setText(*_units[0], m.homeMbps);
  setText(*_units[1], m.homeMbps);
  // Off, connecting and empty all use the hint page; only on shows the clock and rates.
  _below->set_visible_child(_props.state == PowerState::on ? "protected" : "hint");
}

void ConnectionHero::showClock() {
  if (_props.state != PowerState::on) return;  // not shown; set when it is
  std::string clock = format::elapsed(_props.elapsedSeconds);
  if (_props.detail) clock += " · " + *_props.detail;
  setText(*_clock, clock);
  setText(*_down, format::speed(_props.downMbps));
  setText(*_up, format::speed(_props.upMbps));
}

std::string ConnectionHero::title() const {
  return _title->get_text();
}

std::string ConnectionHero::subtitle() const {
  return _props.state == PowerState::on ? "" : std::string(_subtitle->get_text());
}

bool ConnectionHero::protectedDotShown() const {
  return _dot->get_visible();
}

// Asks the state, not the label: after a disconnect the label still holds its last text, because
// showClock() stops writing.
std::string ConnectionHero::clockText() const {
  return _props.state == PowerState::on ? std::string(_clock->get_text()) : "";
}

// Does not check the state. Outside on it gives the last number written or, before the first
// connection, an empty number followed by a space and the unit.
std::string ConnectionHero::downRate() const {
  return _down->get_text() + " " + _units[0]->get_text();
}

std::string ConnectionHero::upRate() const {
  return _up->get_text() + " " + _units[1]->get_text();
}

LiveConnectionHero::LiveConnectionHero(AppScope& scope, ConnectionHeroProps sizes,
                                       std::function<void()> onNoServer, Detail detail)
    : ConnectionHero([&] {
        // The base class is built before the members, so this lambda works on the parameters.
        // detail is still intact here; _detail takes it over only afterwards.
        sizes.state = powerStateOf(scope.state);
        sizes.detail = detail ? detail(scope.state) : std::nullopt;
        return sizes;
      }()),
      _scope(scope),
      _onNoServer(std::move(onNoServer)),
      _detail(std::move(detail)) {
  // tap() uses members that do not exist yet while the base builds the button, so the handler is
  // attached here.
  powerButton().setOnTap([this] { tap(); });
  // The redraw hook reads _ticker, which stays null until this assignment is complete, so it must
  // not run during the ticker's construction.
  _ticker = std::make_unique<ConnectionTicker>(ConnectionTickerHooks{
      .redraw = [this] { setClock(_ticker->elapsedSeconds(), _ticker->downMbps(), _ticker->upMbps()); },
      .snack =
          [this](const std::string& message) {
            // A message may arrive after the hero has left its window; it is then dropped.
            if (WeakWidget(*this).mounted()) showSnackBar(*this, message);
          },
      .openAddServer = [this] { (void)showAddServerSheet(*this, _scope); }});
  // The ticker listens first, so its counters are current when sync() reads them.
  _ticker->attach(scope.state);
  // Off screen it catches up when shown again, as the home page does.
  _stateWatch = scope.state.addListener([this] {
    if (get_mapped()) sync();
  });
  signal_map().connect([this] { sync(); });
  // Both calls are needed: sync() fetches the detail again, which may be translated text, and
  // refreshTexts() rewrites what setState() skips for an unchanged state.
  _languageWatch = L10n::instance().addListener([this] {
    sync();
    refreshTexts();
  });
  sync();
}

LiveConnectionHero::~LiveConnectionHero() = default;

// The state goes first, so that the detail and clock calls after it know whether to write. On a
// change to on, setState() may briefly write old counters, which setClock() replaces in the same
// call.
void LiveConnectionHero::sync() {
  setState(powerStateOf(_scope.state));
  setDetail(_detail ? _detail(_scope.state) : std::nullopt);
  setClock(_ticker->elapsedSeconds(), _ticker->downMbps(), _ticker->upMbps());
}

void LiveConnectionHero::tap() {
  // A connect outlives this screen (the shells may swap it out meanwhile):
  // it runs in the window's scope, and the ticker checks after its awaits
  // that it is still around.
  AppOverlayHost* host = AppOverlayHost::of(*this);
  TaskScope& tasks = host != nullptr ? host->scope() : _tasks;
  tasks.spawn(_ticker->togglePower(_onNoServer));
}

}  // namespace zelk::ui
