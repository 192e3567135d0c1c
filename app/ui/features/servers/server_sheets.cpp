/*
 * Builds two modal sheets, one that imports a server key or subscription link and one that shows a
 * single subscription, plus the key field used for typing. Input from the clipboard and from the
 * field meets in AddServerSheet::add, which awaits the import in AppState and then either closes
 * the sheet or shows the error in it. The subscription sheet holds just an id and reads AppState
 * again whenever it draws or acts. Closing a sheet destroys its content while coroutines may still
 * be suspended, so they check a weak pointer or a route token before touching widgets or the
 * route.
 */
#include "ui/features/servers/server_sheets.hpp"

#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <gtkmm/progressbar.h>
#include <gtkmm/separator.h>
#include <gtkmm/spinner.h>

#include <cmath>

#include "core/controllers/account_controller.hpp"
#include "core/features/servers/server_texts.hpp"
#include "core/l10n/l10n.hpp"
#include "core/state/app_state.hpp"
#include "core/theme/format.hpp"
#include "core/utils/errors.hpp"
#include "core/utils/text.hpp"
#include "core/utils/uri.hpp"
#include "ui/app_scope.hpp"
#include "ui/components/app_button.hpp"
#include "ui/components/badges.hpp"
#include "ui/components/cards.hpp"
#include "ui/components/focus_ring.hpp"
#include "ui/features/account/account_web.hpp"
#include "ui/features/servers/server_rows.hpp"
#include "ui/navigation/focus_keeper.hpp"
#include "ui/navigation/navigator.hpp"
#include "ui/navigation/overlay_host.hpp"
#include "ui/navigation/sheet.hpp"
#include "ui/theme/icons.hpp"

namespace zelk::ui {
namespace {

// Returns a managed label, so the container it is packed into takes ownership.
Gtk::Label* wrapped(const std::string& text, const char* classes) {
  Gtk::Label* label = makeLabel(text, classes);
  label->set_line_wrap(true);
  label->set_xalign(0);
  // A narrow natural width: the sheet is sized by natural heights, and a
  // long line would otherwise count as one.
  label->set_max_width_chars(32);
  return label;
}

Gtk::Widget* separator() {
  auto* line = Gtk::make_managed<Gtk::Separator>(Gtk::ORIENTATION_HORIZONTAL);
  line->get_style_context()->add_class("app-divider");
  return line;
}

// A label and its value on one line, at least 48 px high.
Gtk::Widget* infoRow(const std::string& label, const std::string& value, bool warning = false) {
  // With the warning flag the value changes colour only; its weight and number style stay the
  // same.
  auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
  line->set_size_request(-1, 48);
  auto* name = makeLabel(label, "t-body fg-text-muted");
  name->set_valign(Gtk::ALIGN_CENTER);
  line->pack_start(*name, Gtk::PACK_SHRINK);
  auto* text = makeLabel(value, warning ? "t-body w-600 t-num fg-warning-text"
                                        : "t-body w-600 t-num fg-text-primary");
  text->set_xalign(1);
  // The value takes the spare width and is cut with an ellipsis, so a long one gives way while the
  // label keeps its full text.
  text->set_ellipsize(Pango::ELLIPSIZE_END);
  text->set_single_line_mode(true);
  text->set_valign(Gtk::ALIGN_CENTER);
  line->pack_start(*text, Gtk::PACK_EXPAND_WIDGET);
  return line;
}

}  // namespace

SharedResult<std::any> showAddServerSheet(Gtk::Widget& context, AppScope& scope) {
  // The builder receives the route so that the content can close its own sheet. The scope is
  // captured by reference and has to outlive the sheet.
  return showAppSheet(context, [&scope](ModalRoute& route) {
    auto* content = Gtk::make_managed<AddServerSheet>(scope, route);
    return Gtk::make_managed<AppSheet>(L10n::s().serversAddServer, "", *content);
  });
}

SharedResult<std::any> showSubscriptionSheet(Gtk::Widget& context, AppScope& scope,
                                             std::string subscriptionId) {
  // The id is captured by value, so the builder does not depend on the caller's string.
  return showAppSheet(context, [&scope, subscriptionId](ModalRoute& route) {
    return Gtk::make_managed<SubscriptionSheet>(scope, route, subscriptionId);
  });
}

// --- ManualKeyField ---

ManualKeyField::ManualKeyField(std::function<Task<bool>(std::string text)> onSubmit)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10), _onSubmit(std::move(onSubmit)) {
  const auto& m = L10n::s();
  _entry = Gtk::make_managed<Gtk::Entry>();
  _entry->set_placeholder_text(m.serversKeyFieldHint);
  _entry->get_accessible()->set_name(m.serversKeyFieldHint);
  _entry->set_hexpand(true);
  // Enter in the field and a click on the button both end in submit(), so the empty and busy
  // checks there cover the two of them.
  _entry->signal_activate().connect([this] { submit(); });
  pack_start(*_entry, Gtk::PACK_EXPAND_WIDGET);
  _add = Gtk::make_managed<AppButton>(
      AppButtonProps{.label = m.serversAdd, .onPressed = [this] { submit(); }});
  _add->set_valign(Gtk::ALIGN_CENTER);
  pack_start(*_add, Gtk::PACK_SHRINK);
}

void ManualKeyField::setBusy(bool busy) {
  _busy = busy;
  _entry->set_sensitive(!busy);
  _add->setLoading(busy);
}

void ManualKeyField::submit() {
  // Trimming comes before the empty test, so a field holding only spaces submits nothing.
  const std::string typed(text::trim(_entry->get_text().raw()));
  if (typed.empty() || _busy) return;
  // The coroutine lambda captures nothing and takes what it needs as parameters. Parameters are
  // copied into the coroutine frame, while captures would die with the temporary lambda at the
  // first suspension.
  workScopeOf(*this, _fallback)
      .spawn([](ManualKeyField& field, std::weak_ptr<int> alive, Task<bool> submitted) -> Task<void> {
        const bool clear = co_await std::move(submitted);
        // The weak pointer is tested before the field reference is used, because the field may
        // have been destroyed during the await. On a false answer the text stays, so the user can
        // correct it.
        if (clear && !alive.expired()) field._entry->set_text("");
      }(*this, _alive, _onSubmit(typed)));
}

// --- AddServerSheet ---

AddServerSheet::AddServerSheet(AppScope& scope, ModalRoute& route)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 14), _scope(scope), _route(route) {
  const auto& m = L10n::s();
  // The paste tile: a card with the clipboard icon over its label.
  auto* tileContent = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
  tileContent->set_valign(Gtk::ALIGN_CENTER);
  tileContent->pack_start(*IconCircle(appIcon(IconRole::clipboard), 48), Gtk::PACK_SHRINK);
  auto* tileLabel = makeLabel(m.serversPasteKey, "t-body-large w-600 fg-text-primary");
  tileLabel->set_xalign(0.5);
  tileLabel->set_ellipsize(Pango::ELLIPSIZE_END);
  tileContent->pack_start(*tileLabel, Gtk::PACK_SHRINK);
  // The tap handler set here is swapped out and put back by setBusy(), which has to install the
  // same action again.
  auto* tile = Gtk::make_managed<AppCard>(
      *tileContent, AppCardProps{.onTap = [this] { paste(); },
                                 .color = ColorRole::surfaceMuted,
                                 .borderRadius = 20});
  tile->set_size_request(-1, 124);
  tile->get_accessible()->set_name(m.serversPasteKey);
  _tile = tile;
  pack_start(*Gtk::make_managed<FocusRing>(*tile, FocusRing::Style{20, false, 2, 3}),
             Gtk::PACK_SHRINK);

  _field = Gtk::make_managed<ManualKeyField>([this](std::string text) { return add(text); });
  pack_start(*_field, Gtk::PACK_SHRINK);

  auto* status = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 0);
  _spinner = Gtk::make_managed<Gtk::Spinner>();
  _spinner->set_size_request(20, 20);
  // Keeps the show_all() at the end of the constructor from revealing the spinner; showStatus()
  // alone decides whether it or the label is visible.
  _spinner->set_no_show_all(true);
  _status = wrapped("", "t-body-small fg-text-muted");
  _status->set_no_show_all(true);
  status->pack_start(*_spinner, Gtk::PACK_SHRINK);
  status->pack_start(*_status, Gtk::PACK_EXPAND_WIDGET);
  pack_start(*status, Gtk::PACK_SHRINK);
  pack_start(*separator(), Gtk::PACK_SHRINK);

  // The token is looked at once, while the sheet is built. With a token present the button is not
  // created and signInButton() stays null.
  if (!_scope.account.token()) {
    _signIn = Gtk::make_managed<AppButton>(AppButtonProps{.label = m.serversSignIn,
                                                          .onPressed = [this] { signInFirst(); },
                                                          .size = AppButtonSize::lg,
                                                          .icon = &appIcon(IconRole::person),
                                                          .expand = true});
    pack_start(*_signIn, Gtk::PACK_SHRINK);
  }
  _buy = Gtk::make_managed<AppButton>(AppButtonProps{.label = m.serversBuyKey,
                                                     .onPressed = [this] { buy(); },
                                                     .variant = AppButtonVariant::secondary,
                                                     .size = AppButtonSize::lg,
                                                     .icon = &appIcon(IconRole::shoppingBag),
                                                     .expand = true});
  pack_start(*_buy, Gtk::PACK_SHRINK);
  pack_start(*wrapped(m.serversFindKey, "t-body-small fg-text-muted"), Gtk::PACK_SHRINK);
  show_all();
  showStatus();
}

// Moves the field, the paste tile and the status line together, so that neither way of entering a
// key starts a second import. The tile gets an empty handler while busy and its paste action back
// afterwards.
void AddServerSheet::setBusy(bool busy) {
  _busy = busy;
  _field->setBusy(busy);
  // Dimmed and untappable while an import runs.
  _tile->setOnTap(busy ? std::function<void()>() : std::function<void()>([this] { paste(); }));
  _tile->set_opacity(busy ? 0.5 : 1.0);
  showStatus();
}

// Draws the status line from _busy and _error, so both must be up to date before the call. While
// busy the spinner replaces the label; otherwise the label shows the error, or the hint when there
// is none.
void AddServerSheet::showStatus() {
  const auto& m = L10n::s();
  _spinner->set_visible(_busy);
  if (_busy) {
    _spinner->start();
  } else {
    _spinner->stop();
  }
  _status->set_visible(!_busy);
  _status->set_text(_error.value_or(m.serversKeyHint));
  auto style = _status->get_style_context();
  // The opposite colour class is removed first, so a hint that follows an error does not keep the
  // danger colour.
  style->remove_class(_error ? "fg-text-muted" : "fg-danger-text");
  style->add_class(_error ? "fg-danger-text" : "fg-text-muted");
}

void AddServerSheet::paste() {
  if (_busy) return;
  workScopeOf(*this, _route.scope()).spawn(pasteTask());
}

// Reads the clipboard, then hands non-empty text to add(). Another import may have started during
// the read; add() checks _busy again and then returns false without changing the status.
Task<void> AddServerSheet::pasteTask() {
  std::weak_ptr<int> alive = _alive;
  const std::string pasted(text::trim(co_await clipboardText(_scope)));
  // From here on members are used, so a sheet that closed during the clipboard read has to stop at
  // this point.
  if (alive.expired()) co_return;
  if (!pasted.empty()) {
    co_await add(pasted);
    co_return;
  }
  // An empty clipboard is reported as an error in the status line, and the focus moves to the
  // field so the key can be typed instead.
  _error = L10n::s().serversClipboardEmpty;
  showStatus();
  _field->entry().grab_focus();
}

// Shared by the paste tile and the field. The result tells the field whether to clear itself: true
// only after a successful import, false for empty input, a running import or a failure. The text
// is taken by value because the coroutine outlives the caller's string.
Task<bool> AddServerSheet::add(std::string input) {
  const std::string key(text::trim(input));
  if (key.empty() || _busy) co_return false;
  // Everything needed after the import is taken now: the sheet may be gone.
  AppState& state = _scope.state;
  AppOverlayHost* host = AppOverlayHost::of(*this);
  ModalRoute& route = _route;
  // The token follows the route and the weak pointer follows this widget; each is checked just
  // before the object it stands for is used.
  LifetimeToken shown = route.token();
  std::weak_ptr<int> alive = _alive;
  // The old error goes first, since setBusy() redraws the status from it.
  _error.reset();
  setBusy(true);
  ImportResult result;
  std::optional<std::string> failure;
  try {
    result = co_await state.importKey(key);
  } catch (...) {
    // An exception becomes text here and joins the path of an import that returned without ok, so
    // both end up in _error below.
    failure = L10n::s().serversError(textForm(std::current_exception()));
  }
  if (!failure && result.ok) {
    // Latency probing is spawned in the host's scope, not the sheet's, because the sheet closes on
    // the next step.
    if (host != nullptr) host->scope().spawn(state.probeLatencies(state.profiles()));
    if (shown) route.close();
    // The message appears on the overlay host, which was looked up before the import, as this
    // widget may already be gone after the close.
    if (host != nullptr) host->showSnackBar(result.message);
    if (!alive.expired()) setBusy(false);
    co_return true;
  }
  // With the sheet gone there is no status line to write to, so the failure ends here.
  if (alive.expired()) co_return false;
  // The error is stored before setBusy(false), which draws it.
  _error = failure ? *failure : result.message;
  setBusy(false);
  co_return false;
}

// Picks a widget that can serve as context after the sheet has closed: the root navigator, else
// the overlay host. The sheet itself is returned only when it has no host, and in that case the
// callers spawn nothing with it.
Gtk::Widget& AddServerSheet::rootContext() {
  if (_scope.rootNavigator != nullptr) return *_scope.rootNavigator;
  if (AppOverlayHost* host = AppOverlayHost::of(*this)) return *host;
  return *this;
}

void AddServerSheet::signInFirst() {
  // Closing the sheet destroys this content: take what follows first.
  Gtk::Widget& context = rootContext();
  AppScope& scope = _scope;
  AppOverlayHost* host = AppOverlayHost::of(*this);
  // After this call members may no longer be read; the lines below use locals only. The sign-in
  // runs in the host's scope, and without a host the sheet just closes.
  _route.close();
  if (host != nullptr) host->scope().spawn(signInQuietly(context, scope));
}

// Follows the same order as signInFirst(): context, scope and host are taken first, then the sheet
// closes, then the purchase starts in the host's scope.
void AddServerSheet::buy() {
  Gtk::Widget& context = rootContext();
  AppScope& scope = _scope;
  AppOverlayHost* host = AppOverlayHost::of(*this);
  _route.close();
  if (host != nullptr) host->scope().spawn(buyKey(context, scope));
}

// --- SubscriptionSheet ---

SubscriptionSheet::SubscriptionSheet(AppScope& scope, ModalRoute& route, std::string subscriptionId)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), _scope(scope), _route(route),
      _id(std::move(subscriptionId)) {
  // Rebuilt on a later turn, and only when something it shows changed (a
  // latency result changes nothing here).
  _listening = scope.state.addListener([this] {
    // Several notifications before the posted call runs lead to one rebuild. Posting also matters
    // because rebuild() deletes the child widgets, one of which may be in the middle of the
    // handler that caused the change.
    if (!_pending.pending()) _pending = post([this] { rebuild(); });
  });
  rebuild();
}

// Draws the sheet from the current AppState. It first compares a text key of what would be shown
// with the last one, then replaces the children as a whole, so pointers to them do not survive a
// rebuild.
void SubscriptionSheet::rebuild() {
  const auto& m = L10n::s();
  AppState& state = _scope.state;
  std::optional<Subscription> subscription;
  for (Subscription& s : state.subscriptions()) {
    if (s.id == _id) subscription = std::move(s);
  }
  const bool refreshing = state.isRefreshing(_id);
  const size_t count = subscription ? state.profilesOf(_id).size() : 0;
  // Same data and state: same sheet (keeps the keyboard focus).
  std::string shown = subscription ? Subscription::listToJson({*subscription}) : "";
  // With 3 servers and locale en the key ends in "|3|en", or in "|refreshing|3|en" during a
  // refresh. The locale is part of it so that a language change redraws the texts. Data newly
  // shown on this sheet must be added here, or its changes will go unnoticed.
  shown += refreshing ? "|refreshing|" : "|";
  shown += std::to_string(count) + "|" + L10n::instance().locale();
  if (shown == _shown && !get_children().empty()) return;
  _shown = std::move(shown);

  // Created before the children are deleted, because the focused widget may be one of them;
  // restore() runs once the new ones are shown.
  FocusKeeper keeper(*this);
  for (Gtk::Widget* child : get_children()) delete child;
  // Both pointed into the children just deleted. They stay null if the build stops early, and the
  // bar also when no share is known.
  _bar = nullptr;
  _refresh = nullptr;
  // Gone: the sheet is being closed after a removal.
  if (!subscription) return;

  auto* body = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 14);
  const SubscriptionMeta& meta = subscription->meta;
  const std::optional<int64_t> used = usedBytes(meta);
  const std::optional<std::string> traffic = format::traffic(used, meta.totalBytes);
  const std::optional<double> share = format::trafficShare(used, meta.totalBytes);
  const std::optional<std::string> site = subscriptionSite(meta);

  auto* rows = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  // Puts a divider before each row except the first, so whichever optional row comes first has no
  // line above it.
  auto addRow = [&](Gtk::Widget* row) {
    if (!rows->get_children().empty()) rows->pack_start(*separator(), Gtk::PACK_SHRINK);
    rows->pack_start(*row, Gtk::PACK_SHRINK);
  };
  if (meta.expiresAt) {
    addRow(infoRow(m.serversValidUntil, format::date(*meta.expiresAt),
                   format::expiresSoon(meta.expiresAt)));
  }
  if (traffic) {
    auto* block = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
    block->pack_start(*infoRow(m.serversTraffic, *traffic), Gtk::PACK_SHRINK);
    // The amount can be known without a share, in which case the row appears without a bar.
    if (share) {
      _bar = Gtk::make_managed<Gtk::ProgressBar>();
      _bar->get_style_context()->add_class("app-progress");
      _bar->set_fraction(*share);
      _bar->set_margin_bottom(14);
      // Rounds to the nearest whole percent: a share of 0.426 gives 42.6 and is shown as "43%".
      const std::string percent = std::to_string(std::lround(*share * 100)) + "%";
      _bar->get_accessible()->set_name(m.serversTrafficUsed);
      _bar->get_accessible()->set_description(percent);
      _bar->set_text(percent);
      block->pack_start(*_bar, Gtk::PACK_SHRINK);
    }
    addRow(block);
  }
  if (subscription->lastUpdatedAt) {
    addRow(infoRow(m.serversUpdated, format::updatedAt(*subscription->lastUpdatedAt)));
  }
  // A subscription without expiry, traffic or update time gets no card at all rather than an empty
  // one.
  if (!rows->get_children().empty()) {
    body->pack_start(*Gtk::make_managed<AppCard>(
                         *rows, AppCardProps{.padding = 16, .bordered = true}),
                     Gtk::PACK_SHRINK);
    // The card pads all round; rows bring their own height.
    rows->set_margin_top(0);
    rows->set_margin_bottom(0);
  }
  if (subscription->lastError) {
    body->pack_start(*wrapped(m.serversUpdateFailed(*subscription->lastError),
                              "t-body-small fg-danger-text"),
                     Gtk::PACK_SHRINK);
  }

  auto* actions = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  auto* refreshAction = Gtk::make_managed<SheetAction>(SheetActionProps{
      .icon = &appIcon(IconRole::refresh),
      .label = m.serversRefreshList,
      .onTap = [this] { refresh(); },
      .busy = refreshing});
  _refresh = refreshAction;
  actions->pack_start(*refreshAction, Gtk::PACK_SHRINK);
  if (site) {
    actions->pack_start(*Gtk::make_managed<SheetAction>(
                            SheetActionProps{.icon = &appIcon(IconRole::externalLink),
                                             .label = m.serversProviderWebsite,
                                             .onTap = [this] { openSite(); },
                                             .divider = true}),
                        Gtk::PACK_SHRINK);
  }
  actions->pack_start(*Gtk::make_managed<SheetAction>(
                          SheetActionProps{.icon = &appIcon(IconRole::trash),
                                           .label = m.serversDeleteSubscription,
                                           .onTap = [this] { remove(); },
                                           .danger = true,
                                           .divider = true}),
                      Gtk::PACK_SHRINK);
  body->pack_start(*actions, Gtk::PACK_SHRINK);

  auto* sheet = Gtk::make_managed<AppSheet>(subscription->displayTitle(),
                                            L10n::s().subscriptionServers(int64_t(count)), *body);
  pack_start(*sheet);
  show_all();
  keeper.restore();
}

void SubscriptionSheet::refresh() {
  workScopeOf(*this, _route.scope()).spawn(_scope.state.refreshSubscription(_id));
}

// Looks the site up again by id instead of keeping the one from the last rebuild. Nothing opens if
// the subscription is gone, has no site, or the address does not parse or lacks a scheme.
void SubscriptionSheet::openSite() {
  for (const Subscription& s : _scope.state.subscriptions()) {
    if (s.id != _id) continue;
    const std::optional<std::string> site = subscriptionSite(s.meta);
    if (!site) return;
    const std::optional<uri::Uri> parsed = uri::parse(*site);
    if (!parsed || parsed->scheme.empty()) return;
    workScopeOf(*this, _route.scope()).spawn(openExternalLink(_scope, *site));
    return;
  }
}

// Asks for confirmation and removes the subscription only after a yes. The title and server count
// in the question are read before the dialog opens; the removal itself uses just the id.
void SubscriptionSheet::remove() {
  std::optional<Subscription> subscription;
  for (Subscription& s : _scope.state.subscriptions()) {
    if (s.id == _id) subscription = std::move(s);
  }
  if (!subscription) return;
  const auto& m = L10n::s();
  const auto count = int64_t(_scope.state.profilesOf(_id).size());
  SharedResult<bool> answer = showConfirmDialog(
      *this, ConfirmDialog{.title = m.serversDeleteSubscriptionTitle,
                           .text = m.serversDeleteSubscriptionText(subscription->displayTitle(),
                                                                   count),
                           .cancelLabel = m.serversCancel,
                           .confirmLabel = m.serversDelete,
                           .danger = true});
  // The route, its token, the state and a copy of the id are passed as parameters, since this
  // sheet may be destroyed before the coroutine ends.
  workScopeOf(*this, _route.scope())
      .spawn([](SharedResult<bool> answer, ModalRoute& route, LifetimeToken shown,
                AppState& state, std::string id) -> Task<void> {
        // The answer is awaited first, so the token is tested as it stands after the dialog, not
        // before it.
        if (!co_await answer || !shown) co_return;
        // The sheet closes before the removal starts, so the user does not watch it go blank when
        // the subscription disappears.
        route.close();
        co_await state.removeSubscription(id);
      }(std::move(answer), _route, _route.token(), _scope.state, _id));
}

}  // namespace zelk::ui
