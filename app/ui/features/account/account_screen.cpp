/*
 * Builds the signed-in account page from the account controller's state and passes taps on to the
 * sheets, the web console and the sign-out. The header and the page frame are made once; what sits
 * inside _content is thrown away and built anew by _rebuild after a controller change. Changes
 * come in through one listener, _changed, which puts the rebuild off to a later turn of the loop.
 * The page also asks for a forced sync itself shortly after construction. Work meant to outlive
 * the page runs in the overlay host's scope, a sync in the page's own _tasks.
 */
#include "ui/features/account/account_screen.hpp"

#include <gtkmm/spinner.h>

#include "core/controllers/account_controller.hpp"
#include "core/features/profiles/flag_emoji.hpp"
#include "core/features/subscriptions/subscription.hpp"
#include "core/l10n/l10n.hpp"
#include "core/theme/format.hpp"
#include "core/utils/text.hpp"
#include "ui/app_scope.hpp"
#include "ui/components/app_button.hpp"
#include "ui/components/badges.hpp"
#include "ui/components/cards.hpp"
#include "ui/features/account/account_widgets.hpp"
#include "ui/features/account/location_sheet.hpp"
#include "ui/features/account/purchase_sheet.hpp"
#include "ui/navigation/navigator.hpp"
#include "ui/navigation/overlay_host.hpp"
#include "ui/navigation/page.hpp"
#include "ui/theme/icons.hpp"

namespace zelk::ui {
namespace {

const AppLocalizations& s() {
  return L10n::s();
}

// The two letters of a country text: a flag in it, or the text itself when
// it is two Latin letters.
std::optional<std::string> countryCodeOf(const std::string& country) {
  // A flag wins over letters. Failing that, exactly two letters must remain after trimming: "de"
  // gives "DE", while a plain name such as "Germany" gives nothing.
  if (auto code = codeFromText(country)) return code;
  const std::string_view trimmed = text::trim(country);
  // The casts matter: bytes of UTF-8 text outside ASCII are negative where char is signed, and
  // std::isalpha is undefined for such values.
  if (trimmed.size() == 2 && std::isalpha(static_cast<unsigned char>(trimmed[0])) &&
      std::isalpha(static_cast<unsigned char>(trimmed[1]))) {
    std::string code(trimmed);
    for (char& c : code) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return code;
  }
  return std::nullopt;
}

// Handles ASCII capitals and two Cyrillic letters; an empty string or one with another start comes
// back unchanged. Each of the two letters takes two bytes in UTF-8, as does its small form, so D0
// 94 becomes D0 B4 and the length stays the same.
std::string lowerFirst(std::string text) {
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  } else if (text.rfind("\xD0\x94", 0) == 0) {  // Д -> д (the Russian "До …")
    text.replace(0, 2, "\xD0\xB4");
  } else if (text.rfind("\xD0\x98", 0) == 0) {  // И -> и ("Истекла")
    text.replace(0, 2, "\xD0\xB8");
  }
  return text;
}

}  // namespace

// The base text is the location, or a text made from the key's id when the location is empty.
// Without a custom name the base is the title; with one, the name becomes the title and the base
// moves to the subtitle. A key named "Work" in "Germany" with an expiry date reads "Work" above
// "Germany · " and the date text; unnamed, it reads "Germany" above the date text alone.
KeyRowTexts keyRowTexts(const AccountKey& key) {
  KeyRowTexts texts;
  const std::string base = key.location.empty() ? s().accountKeyN(key.id) : key.location;
  texts.title = key.name.value_or(base);
  std::vector<std::string> parts;
  if (key.name) parts.push_back(base);
  if (key.expiryAt) {
    const std::string until = format::until(*key.expiryAt);
    // Behind the base the date text no longer starts the line, so it loses its capital; standing
    // alone it keeps it.
    parts.push_back(key.name ? lowerFirst(until) : until);
  }
  // With neither a name nor an expiry date there are no parts, and the subtitle stays unset.
  if (!parts.empty()) {
    std::string subtitle = parts[0];
    for (size_t i = 1; i < parts.size(); ++i) subtitle += " · " + parts[i];
    texts.subtitle = subtitle;
  }
  texts.warning = !key.active || format::expiresSoon(key.expiryAt);
  texts.countryCode = countryCodeOf(key.country);
  texts.renewable = !key.isAd;
  return texts;
}

AccountScreen::AccountScreen(AppScope& scope)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), _scope(scope) {
  get_style_context()->add_class("app-background");
  auto* refreshButton = Gtk::make_managed<AppButton>(
      AppButtonProps{.onPressed = [this] { refresh(); },
                     .variant = AppButtonVariant::outline,
                     .icon = &appIcon(IconRole::refresh),
                     .tooltip = s().accountRefresh});
  auto* header = Gtk::make_managed<PageHeader>(s().accountTitle,
                                               std::vector<Gtk::Widget*>{refreshButton},
                                               s().accountBack);
  // Only this box is emptied by a rebuild, so the header with its refresh button and the page
  // around it stay the same widgets.
  _content = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  _content->set_margin_top(20);
  _page = Gtk::make_managed<TabPage>(*header, std::vector<Gtk::Widget*>{_content});
  // Pulling the page down past its top refreshes, as on a phone.
  _page->signal_edge_overshot().connect([this](Gtk::PositionType edge) {
    if (edge == Gtk::POS_TOP) refresh();
  });
  pack_start(*_page, Gtk::PACK_EXPAND_WIDGET);

  _listening = scope.account.addListener([this] { _changed(); });
  // Shows what the controller holds already, so the page has content before the first sync, which
  // is posted to a later turn.
  _rebuild();
  _firstSync = post([this] { refresh(); });
}

// Closes the task scope before signalling the end. openAccount in account_web.cpp waits for
// _closed and finishes once it completes.
AccountScreen::~AccountScreen() {
  _tasks.close();
  _closed.complete(true);
}

// Repeated pulls or clicks during a running sync do nothing, since syncing() is checked first.
void AccountScreen::refresh() {
  if (_scope.account.syncing()) return;
  _tasks.spawn(_scope.account.sync(true));
}

void AccountScreen::buyKey() {
  showPurchaseSheet(*this, _scope);
}

// The id and the title are what set a renewal apart from buyKey, which passes neither to the same
// sheet.
void AccountScreen::renew(const AccountKey& key, const std::string& title) {
  showPurchaseSheet(*this, _scope, key.id, title);
}

void AccountScreen::changeCountry(const AccountKey& key) {
  showLocationSheet(*this, _scope, key, Subscription::idForUrl(key.subscriptionUrl));
}

void AccountScreen::openConsole() {
  // The console opens in the browser even when the page goes meanwhile.
  if (AppOverlayHost* host = AppOverlayHost::of(*this)) {
    host->scope().spawn(_scope.account.openConsole());
  } else {
    _tasks.spawn(_scope.account.openConsole());
  }
}

// Without an overlay host above the page nothing happens, not even the question, because the
// sign-out would have no scope to run in.
void AccountScreen::signOut() {
  AppOverlayHost* host = AppOverlayHost::of(*this);
  if (host == nullptr) return;
  SharedResult<bool> answer =
      showConfirmDialog(*this, ConfirmDialog{.title = s().accountSignOutTitle,
                                             .text = s().accountSignOutText,
                                             .cancelLabel = s().accountSignOutCancel,
                                             .confirmLabel = s().accountSignOutConfirm,
                                             .danger = true});
  // The sign-out belongs to the account and runs to its end even when the
  // page goes; only leaving needs the page.
  host->scope().spawn([](SharedResult<bool> answer, AccountController& account,
                         AccountScreen& screen, std::weak_ptr<int> alive) -> Task<void> {
    // The coroutine gets everything as parameters, which are copied into its frame. Captures would
    // live in the lambda object, a temporary that is gone by the time the answer arrives.
    if (!co_await answer) co_return;
    co_await account.logout();
    // The screen is held by plain reference and may have been destroyed during either await.
    // _alive dies with it, so the weak pointer must be checked here, with no await between the
    // check and the call.
    if (!alive.expired()) screen._leave();
  }(answer, _scope.account, *this, _alive));
}

// Several notifications before the posted rebuild runs lead to one rebuild. Deferring also keeps a
// row alive while its own tap handler is still running, since _rebuild deletes the rows.
void AccountScreen::_changed() {
  if (!_pending.pending()) _pending = post([this] { _rebuild(); });
}

// Reached both from signOut and from a rebuild that finds no token. The page pops only while it is
// on top itself; otherwise pop would take away some other page lying above it.
void AccountScreen::_leave() {
  Navigator* navigator = Navigator::of(*this);
  if (navigator != nullptr && navigator->canPop() && &navigator->top() == this) navigator->pop();
}

void AccountScreen::_rebuild() {
  // Deleting a gtkmm widget also takes it out of its container. get_children returns a separate
  // list, so the loop is not upset by that.
  for (Gtk::Widget* child : _content->get_children()) delete child;
  // These pointers led to the widgets just deleted. They are cleared before anything else runs and
  // filled again below, so callers of the accessors must not keep them across a rebuild.
  _buy = nullptr;
  _console = _signOut = nullptr;
  _keyRows.clear();
  const AccountController& account = _scope.account;
  // Leaving is posted because this also runs in the constructor, before the page has been pushed
  // on a navigator. The pending check stops a second rebuild from posting it twice; the rest of
  // the page is still built meanwhile.
  if (!account.token() && !_leaving.pending()) {
    // Signed out here or elsewhere: nothing left to show.
    _leaving = post([this] { _leave(); });
  }
  _content->pack_start(*_profileCard(), Gtk::PACK_SHRINK);
  _content->pack_start(*_keysSection(), Gtk::PACK_SHRINK);

  _buy = Gtk::make_managed<AppButton>(AppButtonProps{.label = s().accountBuyKey,
                                                     .onPressed = [this] { buyKey(); },
                                                     .size = AppButtonSize::lg,
                                                     .icon = &appIcon(IconRole::plus),
                                                     .expand = true,
                                                     .glow = true});
  _buy->set_margin_top(20);
  _content->pack_start(*_buy, Gtk::PACK_SHRINK);

  auto* list = Gtk::make_managed<AppList>(52);
  list->set_margin_top(20);
  _signOut = Gtk::make_managed<AppRow>(AppRowProps{
      .title = s().accountSignOut,
      .leading = Gtk::make_managed<AppIcon>(IconRole::person, 22, ColorRole::dangerText),
      .onTap = [this] { signOut(); },
      .titleColor = ColorRole::dangerText,
      .chevron = false});
  list->append(*_signOut);
  _content->pack_start(*list, Gtk::PACK_SHRINK);
  // New GTK 3 widgets start hidden, so each rebuild has to show them.
  _content->show_all();
}

// Returns a managed widget that the caller must pack, and sets _console on the way, so it has to
// run after _rebuild has cleared that pointer.
Gtk::Widget* AccountScreen::_profileCard() {
  const AccountController& account = _scope.account;
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  auto* top = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
  top->set_margin_start(16);
  top->set_margin_end(16);
  top->set_margin_top(16);
  top->set_margin_bottom(16);
  top->pack_start(*IconCircle(appIcon(IconRole::person), 44), Gtk::PACK_SHRINK);
  auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  texts->set_valign(Gtk::ALIGN_CENTER);
  Gtk::Label* name =
      makeLabel(account.userName().value_or(s().accountTitle), "t-body-large w-600 fg-text-primary");
  name->set_ellipsize(Pango::ELLIPSIZE_END);
  name->set_single_line_mode(true);
  texts->pack_start(*name, Gtk::PACK_SHRINK);
  texts->pack_start(*makeLabel(account.syncing() ? s().accountUpdatingKeys : s().accountKeysAutomatic,
                               "t-caption fg-text-muted"),
                    Gtk::PACK_SHRINK);
  top->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
  // The caption above and this spinner both read syncing() at build time. They change only through
  // the next rebuild, not by themselves.
  if (account.syncing()) {
    Gtk::Spinner* spinner = makeSpinner(18);
    spinner->set_valign(Gtk::ALIGN_CENTER);
    top->pack_start(*spinner, Gtk::PACK_SHRINK);
  }
  column->pack_start(*top, Gtk::PACK_SHRINK);
  auto* divider = Gtk::make_managed<Gtk::Box>();
  addClasses(*divider, "app-divider");
  column->pack_start(*divider, Gtk::PACK_SHRINK);
  _console = Gtk::make_managed<AppRow>(AppRowProps{
      .title = s().accountOpenConsole,
      .subtitle = s().accountConsoleSubtitle,
      .leading = Gtk::make_managed<AppIcon>(IconRole::globe, 22, ColorRole::textMuted),
      .trailing = Gtk::make_managed<AppIcon>(IconRole::externalLink, 18, ColorRole::textMuted),
      .onTap = [this] { openConsole(); },
      .chevron = false});
  column->pack_start(*_console, Gtk::PACK_SHRINK);
  auto* card = Gtk::make_managed<AppList>(16);
  card->append(*column);
  return card;
}

// Fills _keyRows along with the list, in the order of account.keys(). With no keys it returns
// early with a text card and _keyRows stays empty.
Gtk::Widget* AccountScreen::_keysSection() {
  const AccountController& account = _scope.account;
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
  box->set_margin_top(24);
  box->pack_start(*SectionHeader(s().accountKeys), Gtk::PACK_SHRINK);
  if (account.keys().empty()) {
    // An empty list during a sync may only mean that the keys have not arrived, so it says
    // "loading" and not "no keys".
    Gtk::Label* text = wrappedLabel(account.syncing() ? s().accountLoading : s().accountNoKeys,
                                    "t-body fg-text-muted");
    box->pack_start(*Gtk::make_managed<AppCard>(*text, AppCardProps{.bordered = true}),
                    Gtk::PACK_SHRINK);
    return box;
  }
  auto* list = Gtk::make_managed<AppList>(68);
  for (const AccountKey& key : account.keys()) {
    const KeyRowTexts texts = keyRowTexts(key);
    AppButton* renewButton = nullptr;
    if (texts.renewable) {
      // The sheet gets the title exactly as the row shows it, whether that came from the name, the
      // location or the id.
      const std::string title = texts.title;
      renewButton = Gtk::make_managed<AppButton>(
          AppButtonProps{.label = s().accountRenew,
                         .onPressed = [this, key, title] { renew(key, title); },
                         .variant = AppButtonVariant::plain});
    }
    // The handlers below capture the key by value: the loop's reference points into the
    // controller's list, which a later sync may change while the row is still on screen.
    AppRowProps props{.title = texts.title,
                      .subtitle = texts.subtitle.value_or(""),
                      .leading = Gtk::make_managed<CountryChip>(texts.countryCode, 40),
                      .trailing = renewButton};
    if (texts.warning) props.subtitleColor = ColorRole::dangerText;
    // A key that may change its country opens the location sheet.
    if (key.canChangeLocation) props.onTap = [this, key] { changeCountry(key); };
    auto* row = Gtk::make_managed<AppRow>(std::move(props));
    list->append(*row);
    // The button is null for a key that cannot be renewed, so both halves of a pair always belong
    // to the same key.
    _keyRows.emplace_back(row, renewButton);
  }
  box->pack_start(*list, Gtk::PACK_SHRINK);
  return box;
}

}  // namespace zelk::ui
