/*
 * Drives one key's move to another location, from loading the list to closing the sheet. The
 * constructor draws a spinner and posts _load, which keeps the switchable locations and then hands
 * over to _probe, whose reports fill _latency one at a time. The coroutines don't touch widgets:
 * they set fields and call _changed, which posts a _rebuild that redraws the content from those
 * fields. A tapped row goes through choose to _choose, and _switching is the lock that holds back
 * a second move until the first ends. Closing the route destroys the sheet, so what is needed
 * after that has to sit in locals first.
 */
#include "ui/features/account/location_sheet.hpp"

#include <gtkmm/label.h>
#include <gtkmm/spinner.h>

#include "core/controllers/account_controller.hpp"
#include "core/features/profiles/flag_emoji.hpp"
#include "core/l10n/l10n.hpp"
#include "core/services/latency_probe.hpp"
#include "core/state/app_state.hpp"
#include "core/utils/errors.hpp"
#include "core/utils/logger.hpp"
#include "ui/app_scope.hpp"
#include "ui/components/badges.hpp"
#include "ui/components/cards.hpp"
#include "ui/features/account/account_widgets.hpp"
#include "ui/navigation/focus_keeper.hpp"
#include "ui/navigation/overlay_host.hpp"
#include "ui/navigation/sheet.hpp"
#include "ui/theme/icons.hpp"

namespace zelk::ui {
namespace {

constexpr int kProbePort = 443;

// The flag in the location's key, else one in its country text.
std::optional<std::string> locationCode(const Location& location) {
  if (auto code = codeFromFlag(location.key)) return code;
  return codeFromText(location.country);
}

// A 16 px spinner in textFaint.
Gtk::Widget* smallSpinner() {
  return makeSpinner(16, "fg-text-faint");
}

}  // namespace

SharedResult<std::any> showLocationSheet(Gtk::Widget& context, AppScope& scope, AccountKey key,
                                         std::string subscriptionId) {
  // The key and the subscription id are copied into the builder, while scope is held by reference
  // and must outlive the sheet.
  return showAppSheet(context, [&scope, key, subscriptionId](ModalRoute& route) {
    return Gtk::make_managed<LocationSheet>(scope, route, key, subscriptionId);
  });
}

std::optional<Location> fastestLocation(const std::vector<Location>& locations,
                                        const std::map<std::string, int>& latency) {
  std::optional<Location> best;
  int bestMs = 0;
  for (const Location& location : locations) {
    const auto it = latency.find(location.key);
    // A location without a report, or with a negative one, can't win.
    if (it == latency.end() || it->second < 0) continue;
    // The strict comparison keeps the earlier of two equals: with A 80, B -1, C 35 and D 35, A is
    // taken first, B is skipped, C replaces A and D changes nothing.
    if (!best || it->second < bestMs) {
      best = location;
      bestMs = it->second;
    }
  }
  return best;
}

LocationSheet::LocationSheet(AppScope& scope, ModalRoute& route, AccountKey key,
                             std::string subscriptionId)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      _scope(scope),
      _route(route),
      _key(std::move(key)),
      _subscriptionId(std::move(subscriptionId)) {
  const AppLocalizations& s = L10n::s();
  _content = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
  pack_start(*Gtk::make_managed<AppSheet>(s.locationTitle, s.locationSubtitle, *_content));
  // _loading starts as true, so this first build shows the spinner.
  _rebuild();
  // After the first frame.
  _firstLoad = post([this] { _route.scope().spawn(_load()); });
}

void LocationSheet::choose(const Location& location) {
  if (_switching) return;
  _route.scope().spawn(_choose(location));
}

// Fills _locations or _error, and clears _loading in both cases, since _rebuild tests _loading
// first and would otherwise stay on the spinner.
Task<void> LocationSheet::_load() {
  try {
    std::vector<Location> all = co_await _scope.account.locations();
    _locations.clear();
    for (Location& location : all) {
      // Moving out of the received list is fine because it is dropped when this block ends.
      if (location.switchable) _locations.push_back(std::move(location));
    }
    _loading = false;
    _changed();
  } catch (...) {
    _loading = false;
    _error = textForm(std::current_exception());
    _changed();
    co_return;
  }
  // The list is already due to be drawn by now, so rows can appear before their latencies do.
  co_await _probe();
}

Task<void> LocationSheet::_probe() {
  LatencyProbe::Targets targets;
  for (const Location& location : _locations) {
    // A location without a probe host gets no target and so no entry in _latency; its row shows
    // neither a value nor a probing mark.
    if (location.pingHost) targets.push_back({location.key, TcpTarget{*location.pingHost, kProbePort}});
  }
  if (targets.empty()) co_return;
  _probing = true;
  _changed();
  // Reports come one by one; the sheet's scope drops the rest when it closes.
  co_await LatencyProbe::tcpMany(std::move(targets), [this](const std::string& key, int ms) {
    // Negative values are stored too: an entry means the probe has reported, and fastestLocation
    // filters such values out.
    _latency[key] = ms;
    _changed();
  });
  _probing = false;
  _changed();
}

// Takes the location by value because the row that was tapped, along with the copy in its handler,
// is deleted by the rebuild that happens while this task waits.
Task<void> LocationSheet::_choose(Location location) {
  // Tested again inside the task, so a move that began between choose and this point is not
  // doubled.
  if (_switching) co_return;
  // Looked up while the sheet still exists; after the close there is no widget to start from.
  AppOverlayHost* host = AppOverlayHost::of(*this);
  // Picking the location the key already has just closes the sheet, with no request.
  if (location.key == _key.locationKey) {
    _route.close();
    co_return;
  }
  // Set before the first await. It locks out other picks, and its key tells _rebuild which row
  // gets the spinner.
  _switching = location.key;
  _changed();
  std::exception_ptr failure;
  try {
    co_await _scope.account.changeLocation(_key.id, location.key);
    co_await _scope.state.refreshSubscription(_subscriptionId);
    const std::string message = L10n::s().locationChanged(location.displayName());
    _route.close();  // destroys this sheet; only locals from here
    if (host != nullptr) host->showSnackBar(message);
    co_return;
  } catch (const AccountUnauthorized&) {
    // The controller has signed out; say why the sheet went.
    _route.close();
    if (host != nullptr) host->showSnackBar(L10n::s().purchaseSignedOut);
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  logVpnError("Смена страны ключа " + std::to_string(_key.id), failure);
  // Releases the lock, so the next rebuild gives the rows their tap handlers back.
  _switching.reset();
  _changed();
  if (host != nullptr) host->showSnackBar(textForm(failure));
}

// Merges a burst of changes into one redraw: if three latencies arrive before the posted call
// runs, the first posts it and the other two find it pending.
void LocationSheet::_changed() {
  if (!_pending.pending()) _pending = post([this] { _rebuild(); });
}

void LocationSheet::_rebuild() {
  const AppLocalizations& s = L10n::s();
  // Must be created before the old widgets go, and restored once the new ones are shown.
  FocusKeeper keeper(*_content);
  for (Gtk::Widget* child : _content->get_children()) delete child;
  // The old rows were just deleted, so these pointers would dangle in the views below that don't
  // set them.
  _fastestRow = nullptr;
  _rows.clear();
  if (_loading) {
    Gtk::Spinner* spinner = makeSpinner(32);
    spinner->set_halign(Gtk::ALIGN_CENTER);
    spinner->set_margin_top(32);
    spinner->set_margin_bottom(32);
    _content->pack_start(*spinner, Gtk::PACK_SHRINK);
  } else if (_error) {
    Gtk::Label* text = wrappedLabel(*_error, "t-body fg-danger-text", true);
    text->set_margin_top(24);
    text->set_margin_bottom(24);
    _content->pack_start(*text, Gtk::PACK_SHRINK);
  } else if (_locations.size() < 2) {
    Gtk::Label* text = wrappedLabel(s.locationNone, "t-body fg-text-muted", true);
    text->set_margin_top(24);
    text->set_margin_bottom(24);
    _content->pack_start(*text, Gtk::PACK_SHRINK);
  } else {
    const std::optional<Location> fastest = fastestLocation(_locations, _latency);
    Gtk::Widget* fastestEnd = nullptr;
    // An empty _switching equals no key, so this holds just during a move to the fastest location,
    // whose own row below then shows a spinner as well.
    if (fastest && _switching == fastest->key) {
      fastestEnd = smallSpinner();
    } else if (_probing && !fastest) {
      fastestEnd = Gtk::make_managed<PingText>(std::nullopt, true);
    }
    AppRowProps fastestProps{
        .title = s.locationFastest,
        .subtitle = fastest ? fastest->displayName() + " · " + s.locationByLatency
                            : s.locationByLatency,
        .leading = IconCircle(appIcon(IconRole::lightning), 40),
        .trailing = fastestEnd,
        .chevron = false};
    if (fastest && !_switching) {
      const Location target = *fastest;
      fastestProps.onTap = [this, target] { choose(target); };
    }
    _fastestRow = Gtk::make_managed<AppRow>(std::move(fastestProps));
    auto* top = Gtk::make_managed<AppList>(16);
    top->append(*_fastestRow);
    _content->pack_start(*top, Gtk::PACK_SHRINK);

    auto* list = Gtk::make_managed<AppList>(16);
    for (const Location& location : _locations) {
      auto* end = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
      if (_switching == location.key) {
        end->pack_start(*smallSpinner(), Gtk::PACK_SHRINK);
      } else {
        const auto it = _latency.find(location.key);
        const std::optional<int> ms =
            it == _latency.end() ? std::nullopt : std::optional<int>(it->second);
        // Still waiting means that the round is running, this location has a host to probe and no
        // report has come for it.
        const bool probing = _probing && !ms && location.pingHost.has_value();
        end->pack_start(*Gtk::make_managed<PingText>(ms, probing), Gtk::PACK_SHRINK);
      }
      const bool current = location.key == _key.locationKey;
      if (current) end->pack_start(*CheckMark(), Gtk::PACK_SHRINK);
      AppRowProps props{.title = location.displayName(),
                        .leading = Gtk::make_managed<CountryChip>(locationCode(location), 40),
                        .trailing = end,
                        .chevron = false};
      if (current) props.titleColor = ColorRole::accentText;
      // The handler owns a copy of the location, and is left out during a move so that rows don't
      // react.
      if (!_switching) props.onTap = [this, location] { choose(location); };
      auto* row = Gtk::make_managed<AppRow>(std::move(props));
      list->append(*row);
      _rows.push_back(row);
    }
    _content->pack_start(*list, Gtk::PACK_SHRINK);
    Gtk::Label* footer = SectionFooter(s.locationFooter);
    footer->set_max_width_chars(44);
    _content->pack_start(*footer, Gtk::PACK_SHRINK);
  }
  _content->show_all();
  keeper.restore();
}

}  // namespace zelk::ui
