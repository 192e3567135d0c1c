/*
 * Shows the routing modes as rows with a check mark and three further settings as switches, and
 * keeps both in step with the application state. A tap goes through choose() or flip() to apply(),
 * which spawns store() to write a changed copy of the settings. The screen does not mark the new
 * choice itself: the state's listener calls show(), which redraws marks and switches from what the
 * state then holds. Modes and switches are found by their enum value, used as an index into the
 * widget arrays.
 */
#include "ui/features/settings/routing_screen.hpp"

#include <gtkmm/label.h>

#include "core/l10n/l10n.hpp"
#include "core/state/app_state.hpp"
#include "core/theme/theme_css.hpp"
#include "core/utils/errors.hpp"
#include "ui/app_scope.hpp"
#include "ui/components/app_switch.hpp"
#include "ui/components/badges.hpp"
#include "ui/components/cards.hpp"
#include "ui/features/settings/accessible_state.hpp"
#include "ui/navigation/overlay_host.hpp"
#include "ui/navigation/page.hpp"

namespace zelk::ui {
namespace {

constexpr int kDividerIndent = 16;
// The order here is the order on the screen. A mode added to the enum appears only when listed
// here, and its value must fit the arrays _marks and _modes.
constexpr RoutingMode kModes[] = {RoutingMode::subscription, RoutingMode::ruDirect};
constexpr RoutingScreen::Switch kSwitches[] = {
    RoutingScreen::Switch::bypassLan, RoutingScreen::Switch::blockAds,
    RoutingScreen::Switch::blockQuic};

bool valueOf(const RoutingSettings& settings, RoutingScreen::Switch which) {
  switch (which) {
    case RoutingScreen::Switch::bypassLan:
      return settings.bypassLan;
    case RoutingScreen::Switch::blockAds:
      return settings.blockAds;
    case RoutingScreen::Switch::blockQuic:
      return settings.blockQuic;
  }
  // Reached only by a value outside the enum.
  return false;
}

// Sets just the one field to its opposite and leaves the rest unset. With blockAds on, flipping it
// yields blockAds = false and no word on the mode or the other switches.
RoutingSettingsChanges flipped(const RoutingSettings& settings, RoutingScreen::Switch which) {
  const bool value = !valueOf(settings, which);
  RoutingSettingsChanges changes;
  switch (which) {
    case RoutingScreen::Switch::bypassLan:
      changes.bypassLan = value;
      break;
    case RoutingScreen::Switch::blockAds:
      changes.blockAds = value;
      break;
    case RoutingScreen::Switch::blockQuic:
      changes.blockQuic = value;
      break;
  }
  return changes;
}

std::pair<std::string, std::string> switchTexts(RoutingScreen::Switch which) {
  const auto& m = L10n::s();
  switch (which) {
    case RoutingScreen::Switch::bypassLan:
      return {m.routingBypassLan, m.routingBypassLanSubtitle};
    case RoutingScreen::Switch::blockAds:
      return {m.routingBlockAds, m.routingBlockAdsSubtitle};
    // Leaves the switch for the return below, so that the function returns a value on every path.
    case RoutingScreen::Switch::blockQuic:
      break;
  }
  return {m.routingBlockQuic, m.routingBlockQuicSubtitle};
}

// The settings are taken by value because the coroutine can still be waiting when the caller has
// returned. The state is only referenced and has to outlive it.
Task<void> store(AppState& state, RoutingSettings settings, AppOverlayHost* host) {
  try {
    co_await state.setRouting(std::move(settings));
  } catch (...) {
    // The host outlives the work it runs; without one there is nobody to tell.
    if (host != nullptr) host->showSnackBar(textForm(std::current_exception()));
  }
}

}  // namespace

RoutingScreen::RoutingScreen(AppScope& scope, RoutingScreenForm form)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), _scope(scope) {
  const auto& m = L10n::s();
  const bool page = form == RoutingScreenForm::page;
  // Only the page form has its own background and the settings title in its header. Any other form
  // passes an empty string there.
  if (page) get_style_context()->add_class("app-background");
  _header = Gtk::make_managed<PageHeader>(m.settingsRouting, std::vector<Gtk::Widget*>{},
                                          page ? m.settingsTitle : std::string());
  std::vector<Gtk::Widget*> items;

  auto* modesHeader = SectionHeader(m.routingWhatGoesThrough);
  modesHeader->set_margin_top(16);
  items.push_back(modesHeader);
  auto* modes = Gtk::make_managed<AppList>(kDividerIndent);
  for (RoutingMode mode : kModes) {
    const int i = static_cast<int>(mode);
    _marks[i] = CheckMark();
    // Otherwise a show_all() from a parent would reveal the mark of each mode at once. Visibility
    // is left to show().
    _marks[i]->set_no_show_all(true);
    _modes[i] = Gtk::make_managed<AppRow>(
        AppRowProps{.title = routingModeLabel(mode, m),
                    .subtitle = mode == RoutingMode::subscription ? m.routingSubscriptionSubtitle
                                                                  : m.routingRuDirectSubtitle,
                    .trailing = _marks[i],
                    .onTap = [this, mode] { choose(mode); },
                    .chevron = false});
    modes->append(*_modes[i]);
  }
  items.push_back(modes);

  auto* advanced = SectionHeader(m.routingAdvanced);
  advanced->set_margin_top(24);
  items.push_back(advanced);
  auto* switches = Gtk::make_managed<AppList>(kDividerIndent);
  for (Switch which : kSwitches) {
    const int i = static_cast<int>(which);
    const auto [title, subtitle] = switchTexts(which);
    // The value the switch reports is ignored, as flip() works it out from the stored settings. A
    // tap on the row ends in the same call.
    _switches[i] = Gtk::make_managed<AppSwitch>(valueOf(scope.state.routing(), which),
                                                [this, which](bool) { flip(which); });
    // The title is a label in the row and not part of the switch, so a screen reader needs the
    // name set on the switch itself.
    _switches[i]->get_accessible()->set_name(title);
    _switchRows[i] = Gtk::make_managed<AppRow>(AppRowProps{.title = title,
                                                           .subtitle = subtitle,
                                                           .trailing = _switches[i],
                                                           .onTap = [this, which] { flip(which); },
                                                           .chevron = false});
    switches->append(*_switchRows[i]);
  }
  items.push_back(switches);
  auto* footer = SectionFooter(m.routingFooter);
  footer->set_margin_top(8);
  items.push_back(footer);

  pack_start(*Gtk::make_managed<TabPage>(*_header, items), Gtk::PACK_EXPAND_WIDGET);
  // Sets marks and colours for the first time, since the listener below runs only on later
  // changes.
  show(scope.state.routing());
  _state = scope.state.addListener([this] { show(_scope.state.routing()); });
}

// Safe to call repeatedly with the same settings, which happens because the listener runs on all
// changes of the application state and not just those of the routing.
void RoutingScreen::show(const RoutingSettings& settings) {
  for (RoutingMode mode : kModes) {
    const int i = static_cast<int>(mode);
    const bool current = settings.mode == mode;
    _marks[i]->set_visible(current);
    auto style = _modes[i]->titleLabel().get_style_context();
    // The opposite colour is removed before the right one is added, so a title never carries both.
    // For the current mode textPrimary goes and accentText comes.
    style->remove_class(foregroundClass(current ? ColorRole::textPrimary : ColorRole::accentText));
    style->add_class(foregroundClass(current ? ColorRole::accentText : ColorRole::textPrimary));
    // The check mark and the colour are only visible cues, so the choice is passed to assistive
    // technology as well.
    setAccessibleSelected(*_modes[i], current);
  }
  for (Switch which : kSwitches) {
    AppSwitch& control = *_switches[static_cast<int>(which)];
    // A switch that already agrees is left alone. Where they differ, the stored setting wins over
    // the control.
    if (control.value() != valueOf(settings, which)) control.setValue(valueOf(settings, which));
  }
}

// Reads the mark's own visible flag, which show() sets, and so answers even while the screen is
// not displayed.
bool RoutingScreen::marked(RoutingMode mode) const {
  return _marks[static_cast<int>(mode)]->get_visible();
}

void RoutingScreen::choose(RoutingMode mode) {
  RoutingSettingsChanges changes;
  // The switches stay unset in the changes, so choosing a mode keeps them as they are.
  changes.mode = mode;
  apply(changes);
}

void RoutingScreen::flip(Switch which) {
  // Starts from the stored settings at the time of the tap, not from the position of the control.
  apply(flipped(_scope.state.routing(), which));
}

void RoutingScreen::apply(RoutingSettingsChanges changes) {
  AppOverlayHost* host = AppOverlayHost::of(*this);
  // The host's scope lets the write go on when this screen is rebuilt or closed. The screen's own
  // scope serves only when there is no host, and a failure then goes unreported.
  TaskScope& scope = host != nullptr ? host->scope() : _fallback;
  // The full settings are put together here, before the coroutine starts, from the state's present
  // values plus the one change.
  scope.spawn(store(_scope.state, _scope.state.routing().copyWith(changes), host));
}

}  // namespace zelk::ui
