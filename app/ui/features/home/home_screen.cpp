/*
 * Lays the page out once, then replaces only the children of the content box. State notices while
 * mapped, a return to the screen and a language change all lead to rebuild(), which chooses
 * between the two first-server buttons and the server card with its subscription line. The models
 * last shown are kept beside the widgets, and a part is made again only when its fresh model
 * differs. The hero watches the state by itself, and account flows are started through spawn().
 */
#include "ui/features/home/home_screen.hpp"

#include <gtkmm/button.h>
#include <gtkmm/scrolledwindow.h>

#include "core/l10n/l10n.hpp"
#include "core/state/app_state.hpp"
#include "ui/app_scope.hpp"
#include "ui/components/app_button.hpp"
#include "ui/components/cards.hpp"
#include "ui/features/account/account_web.hpp"
#include "ui/features/home/connection_hero.hpp"
#include "ui/features/home/max_width.hpp"
#include "ui/features/home/server_summary.hpp"
#include "ui/features/servers/server_sheets.hpp"
#include "ui/navigation/overlay_host.hpp"
#include "ui/theme/focus_ring.hpp"
#include "ui/theme/icons.hpp"

namespace zelk::ui {
namespace {

constexpr int kContentMaxWidth = 440;
// Keeps the bottom of the content clear of the shell's floating tab bar.
constexpr int kTabBarClearance = 108;
constexpr const char* kProductName = "Dovo VUR";

}  // namespace

HomeScreen::HomeScreen(AppScope& scope, std::function<void()> onOpenServers)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), _scope(scope), _onOpenServers(std::move(onOpenServers)) {
  get_style_context()->add_class("app-background");
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 16);
  column->set_margin_start(20);
  column->set_margin_end(20);
  column->set_margin_top(16);
  column->set_margin_bottom(kTabBarClearance);
  column->pack_start(*header(), Gtk::PACK_SHRINK);

  // Called for a press with nothing to connect to; the callback may be empty, hence the check.
  _hero = Gtk::make_managed<LiveConnectionHero>(_scope, mobileHeroSizes(), [this] {
    if (_onOpenServers) _onOpenServers();
  });
  _hero->set_valign(Gtk::ALIGN_CENTER);
  // The hero's slot takes the spare height, which pushes the content to the bottom and leaves the
  // hero centred between it and the header.
  column->pack_start(*_hero, Gtk::PACK_EXPAND_WIDGET);

  _content = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
  column->pack_start(*Gtk::make_managed<MaxWidth>(*_content, kContentMaxWidth), Gtk::PACK_SHRINK);

  auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller->add(*column);
  followFocus(*scroller);
  pack_start(*scroller, Gtk::PACK_EXPAND_WIDGET);

  rebuild();
  // Hidden behind another tab, the page waits for its return (below): a
  // latency check of a thousand servers notifies once per server.
  _stateWatch = _scope.state.addListener([this] {
    if (get_mapped()) rebuild();
  });
  // Not limited to a mapped page: the rebuild on return is not forced, so a language change missed
  // while hidden would leave the first-server buttons in the old language.
  _languageWatch = L10n::instance().addListener([this] {
    _brand->set_text(kProductName);
    _account->button().set_tooltip_text(L10n::s().homeAccount);
    _account->button().get_accessible()->set_name(L10n::s().homeAccount);
    // Forced because the buttons have no model to compare, and equal models would otherwise keep
    // widgets with old texts.
    rebuild(true);
  });
  // The 72-hour banner depends on the clock as well: look again on return.
  signal_map().connect([this] { rebuild(); });
}

HomeScreen::~HomeScreen() = default;

Gtk::Widget* HomeScreen::header() {
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
  row->pack_start(*Gtk::make_managed<RaziVizu>(24, ColorRole::textPrimary), Gtk::PACK_SHRINK);
  _brand = makeLabel(kProductName, "t-brand fg-text-primary");
  // Expanding the name pushes the account button to the far end of the row.
  row->pack_start(*_brand, Gtk::PACK_EXPAND_WIDGET);
  _account = Gtk::make_managed<AppButton>(
      AppButtonProps{.onPressed = [this] { spawn(openAccount(*this, _scope)); },
                     .variant = AppButtonVariant::outline,
                     .icon = &appIcon(IconRole::person),
                     .tooltip = L10n::s().homeAccount});
  row->pack_start(*_account, Gtk::PACK_SHRINK);
  return row;
}

void HomeScreen::spawn(Task<void> task) {
  // The flows open sheets and pages above the shells; they outlive this tab.
  AppOverlayHost* host = AppOverlayHost::of(*this);
  (host != nullptr ? host->scope() : _tasks).spawn(std::move(task));
}

void HomeScreen::rebuild(bool force) {
  const bool empty = powerStateOf(_scope.state) == PowerState::empty;
  bool changed = false;
  // _showingEmpty starts without a value, which equals neither true nor false, so the first call
  // builds the content in either case.
  if (force || _showingEmpty != empty) {
    clearContent();
    _showingEmpty = empty;
    if (empty) showEmptyActions();
    changed = true;
  }
  // After a clear the stored models are empty, so this builds both parts; otherwise it replaces
  // only what differs.
  if (!empty) changed |= showSummary(force);
  if (changed) _content->show_all();
}

void HomeScreen::clearContent() {
  // get_children() returns its own list, so deleting a child, which also takes it out of the box,
  // does not disturb the loop.
  for (Gtk::Widget* child : _content->get_children()) delete child;
  _addServer = _buyKey = nullptr;
  _summaryCard = nullptr;
  _line = nullptr;
  // The models must go together with the widgets. If they stayed, showSummary() could find them
  // equal and leave the box empty.
  _summary.reset();
  _lineModel.reset();
}

void HomeScreen::showEmptyActions() {
  const auto& m = L10n::s();
  _addServer = Gtk::make_managed<AppButton>(
      AppButtonProps{.label = m.homeAddServer,
                     .onPressed = [this] { (void)showAddServerSheet(*this, _scope); },
                     .size = AppButtonSize::lg,
                     .icon = &appIcon(IconRole::plus),
                     .expand = true,
                     .glow = true});
  _buyKey = Gtk::make_managed<AppButton>(
      AppButtonProps{.label = m.homeBuyKey,
                     .onPressed = [this] { spawn(buyKey(*this, _scope)); },
                     .variant = AppButtonVariant::plain});
  _content->pack_start(*_addServer, Gtk::PACK_SHRINK);
  _content->pack_start(*_buyKey, Gtk::PACK_SHRINK);
}

bool HomeScreen::showSummary(bool force) {
  bool changed = false;
  ServerSummaryModel summary = serverSummaryOf(_scope.state);
  if (force || summary != _summary) {
    changed = true;
    // Null on the first pass, where delete does nothing. The old card leaves the box as it is
    // destroyed.
    delete _summaryCard;
    _summaryCard = ServerSummaryCard(summary, [this] {
      if (_onOpenServers) _onOpenServers();
    });
    _content->pack_start(*_summaryCard, Gtk::PACK_SHRINK);
    // Packing appends, so when only the card is renewed it would land below the existing line;
    // this moves it back to the top.
    _content->reorder_child(*_summaryCard, 0);
    _summary = std::move(summary);
  }
  SubscriptionLineModel line = subscriptionLineOf(_scope.state);
  if (force || line != _lineModel) {
    changed = true;
    delete _line;
    // The handler holds its own copy of the subscription, because line is moved into _lineModel
    // below and replaced by later updates.
    _line = SubscriptionLine(line, [this, subscription = line.subscription] {
      spawn(renewSubscription(*this, _scope, subscription));
    });
    if (_line != nullptr) _content->pack_start(*_line, Gtk::PACK_SHRINK);
    // Stored even when no widget was made, so an unchanged empty line is not treated as new on the
    // next notice.
    _lineModel = std::move(line);
  }
  return changed;
}

}  // namespace zelk::ui
