/*
 * Sells a new key or renews an existing one, by payment or, for a new key, by promo code. What is
 * drawn depends on _stage: form and creating share the form, waiting shows the open order, and
 * paid, timeout and promoDone show a result. _load brings tariffs and locations; _pay creates the
 * order, starts a timer and opens the payment page; _check then asks for the order's status on
 * each tick and when the app resumes. User actions and coroutines change fields and call _changed,
 * which posts a _rebuild of the content. The promo entry is a member that outlives these rebuilds,
 * so it is taken out of its parent before the old widgets are deleted.
 */
#include "ui/features/account/purchase_sheet.hpp"

#include <gtkmm/flowbox.h>
#include <gtkmm/label.h>
#include <gtkmm/spinner.h>

#include <algorithm>
#include <cmath>

#include "core/controllers/account_controller.hpp"
#include "core/features/profiles/flag_emoji.hpp"
#include "core/l10n/l10n.hpp"
#include "core/theme/format.hpp"
#include "core/utils/errors.hpp"
#include "core/utils/text.hpp"
#include "ui/app_scope.hpp"
#include "ui/components/app_button.hpp"
#include "ui/components/badges.hpp"
#include "ui/components/cards.hpp"
#include "ui/features/account/account_web.hpp"
#include "ui/features/account/account_widgets.hpp"
#include "ui/navigation/focus_keeper.hpp"
#include "ui/navigation/overlay_host.hpp"
#include "ui/navigation/sheet.hpp"
#include "ui/theme/icons.hpp"

namespace zelk::ui {
namespace {

const AppLocalizations& s() {
  return L10n::s();
}

std::string trimmed(const Glib::ustring& text) {
  return std::string(text::trim(text.raw()));
}

Gtk::Box* column(int spacing) {
  return Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, spacing);
}

// A section header with its content under it.
Gtk::Widget* section(const std::string& header, Gtk::Widget& content) {
  Gtk::Box* box = column(8);
  box->pack_start(*SectionHeader(header), Gtk::PACK_SHRINK);
  box->pack_start(content, Gtk::PACK_SHRINK);
  return box;
}

// The tariff's own label wins; without one the title is made from the number of days.
std::string tariffTitle(const Tariff& tariff) {
  return tariff.label.empty() ? s().purchaseDays(tariff.days) : tariff.label;
}

// A total below 1 counts as unlimited, and a missing or zero discount adds nothing. For 100 GB and
// a discount of 15 the text is purchaseGb(100), the dot, then purchaseSave(15).
std::string tariffSubtitle(const Tariff& tariff) {
  std::string text = tariff.totalGB < 1 ? s().purchaseUnlimited : s().purchaseGb(tariff.totalGB);
  if (tariff.discountPercent && *tariff.discountPercent > 0) {
    text += " · " + s().purchaseSave(*tariff.discountPercent);
  }
  return text;
}

// The payment link is a ticket to someone's order: it never reaches a
// message on screen, even inside an error of the browser.
std::string withoutLink(std::string text, const std::string& link) {
  // An empty link must leave here: find would match it at position 0 every time and the loop below
  // would not end.
  if (link.empty()) return text;
  for (size_t at; (at = text.find(link)) != std::string::npos;) text.replace(at, link.size(), "…");
  return text;
}

}  // namespace

// Whole prices lose their decimals: 299.0 gives "299 ₽", while 299.5 goes through format::speed.
std::string purchasePrice(const Tariff& tariff) {
  const double price = tariff.price;
  std::string digits;
  // The limit keeps the cast inside int64_t and inside the range where a double holds whole
  // numbers exactly. Infinity fails the limit and NaN fails the equality, so neither reaches the
  // cast.
  if (price == std::floor(price) && std::abs(price) < 1e15) {
    digits = std::to_string(static_cast<int64_t>(price));
  } else {
    digits = format::speed(price);
  }
  return digits + " ₽";
}

// Keeps tariffs in roubles with a price above zero, shortest first.
std::vector<Tariff> offeredTariffs(const std::vector<Tariff>& tariffs) {
  std::vector<Tariff> offered;
  for (const Tariff& tariff : tariffs) {
    if (tariff.currency == "RUB" && tariff.price > 0) offered.push_back(tariff);
  }
  // Stable, so tariffs of equal length stay in the order received: lengths 90, 30 (a), 30 (b)
  // become 30 (a), 30 (b), 90.
  std::stable_sort(offered.begin(), offered.end(),
                   [](const Tariff& a, const Tariff& b) { return a.days < b.days; });
  return offered;
}

// Prefers the first 30-day tariff, else the first in the list, which is the shortest when the list
// comes from offeredTariffs: 7 and 90 give 7. An empty list gives none.
std::optional<Tariff> defaultTariff(const std::vector<Tariff>& offered) {
  for (const Tariff& tariff : offered) {
    if (tariff.days == 30) return tariff;
  }
  if (offered.empty()) return std::nullopt;
  return offered.front();
}

SharedResult<std::any> showPurchaseSheet(Gtk::Widget& context, AppScope& scope,
                                         std::optional<int64_t> renewKeyId,
                                         std::optional<std::string> renewTitle) {
  // The id and title are copied into the builder; scope is kept by reference and must outlive the
  // sheet.
  return showAppSheet(context, [&scope, renewKeyId, renewTitle](ModalRoute& route) {
    return Gtk::make_managed<PurchaseSheet>(scope, route, renewKeyId, renewTitle);
  });
}

// The presence of renewKeyId sets the mode for the sheet's whole life. The entry is set up here
// once, since rebuilds pack the same widget again and its handlers must not be connected twice.
PurchaseSheet::PurchaseSheet(AppScope& scope, ModalRoute& route,
                             std::optional<int64_t> renewKeyId,
                             std::optional<std::string> renewTitle)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), _scope(scope), _route(route), _open(route.token()), _renewKeyId(renewKeyId) {
  _content = column(20);
  const std::string title = renew() ? s().purchaseRenewTitle : s().purchaseTitle;
  const std::string subtitle = renew() ? renewTitle.value_or("") : "";
  pack_start(*Gtk::make_managed<AppSheet>(title, subtitle, *_content));

  _promoCode.set_placeholder_text(s().purchasePromoHint);
  _promoCode.set_input_hints(Gtk::INPUT_HINT_UPPERCASE_CHARS);
  _promoCode.set_activates_default(false);
  _promoCode.get_accessible()->set_name(s().purchasePromoHint);
  _promoCode.signal_changed().connect([this] { _promoEdited(); });
  // Enter takes the same path as the button; an empty code is turned away later, in _redeem.
  _promoCode.signal_activate().connect([this] { redeem(); });

  // Back from the browser: look at the order at once, besides the timer.
  _resumed = scope.resumed.addListener([this] {
    if (_stage == PurchaseStage::waiting) check();
  });
  // No tariffs have arrived yet, so this draws the form's spinner.
  _rebuild();
  // After the first frame.
  _firstLoad = post([this] {
    // The route may have closed between the post and this turn.
    if (_open) _route.scope().spawn(_load());
  });
}

// Stops the timer, whose callback holds this sheet, and detaches the entry, which is destroyed as
// a member and not along with its container.
PurchaseSheet::~PurchaseSheet() {
  _poll.cancel();
  if (Gtk::Container* parent = _promoCode.get_parent()) parent->remove(_promoCode);
}

// False until a tariff is chosen; after that the payment method decides whether it takes the
// tariff.
bool PurchaseSheet::allowed() const {
  return _tariff && _method->allows(*_tariff);
}

// --- what the user does ---

void PurchaseSheet::selectTariff(const Tariff& tariff) {
  _tariff = tariff;
  _changed();
}

// An empty key stands for the automatic choice.
void PurchaseSheet::selectLocation(std::optional<std::string> key) {
  _location = std::move(key);
  _changed();
}

void PurchaseSheet::selectMethod(const PaymentMethod& method) {
  // Points at one of the two static methods and not at the argument, so the pointer stays valid
  // after the call. Whatever isn't card becomes sbp.
  _method = method == PaymentMethod::card ? &PaymentMethod::card : &PaymentMethod::sbp;
  _promo = false;
  _changed();
}

// Leaves _method as it was, though its pill is no longer marked while the promo form is shown.
void PurchaseSheet::choosePromo() {
  _promo = true;
  _changed();
}

void PurchaseSheet::pay() {
  // The stage test drops a second press: once _pay has set creating, further calls end here.
  if (!_tariff || !allowed() || _stage != PurchaseStage::form) return;
  _route.scope().spawn(_pay());
}

// Open in the form stage alone, so a code can't be sent while an order or another code is being
// handled.
void PurchaseSheet::redeem() {
  if (_stage != PurchaseStage::form) return;
  _route.scope().spawn(_redeem());
}

void PurchaseSheet::openPayment() {
  if (!_payment) return;
  // The sheet is passed as a parameter because parameters are kept in the coroutine's frame. A
  // capture would live in the temporary lambda, which is gone by the time the task resumes.
  _route.scope().spawn([](PurchaseSheet& sheet) -> Task<void> {
    try {
      co_await sheet._openPayment();
    } catch (...) {
      // Already waiting: the user may try again or pay elsewhere.
    }
  }(*this));
}

void PurchaseSheet::check() {
  // A tick that comes after the route has closed stops the timer instead of starting a task.
  if (!_open) {
    _poll.cancel();
    return;
  }
  _route.scope().spawn(_check());
}

// Searches the current content depth first and returns the first pill whose text equals the label,
// or null. The pointer is good until the next rebuild.
Choice* PurchaseSheet::choice(const std::string& label) const {
  // A std::function, because the lambda has to call itself by name.
  std::function<Choice*(Gtk::Widget&)> find = [&](Gtk::Widget& widget) -> Choice* {
    if (auto* pill = dynamic_cast<Choice*>(&widget); pill && pill->text() == label) return pill;
    if (auto* container = dynamic_cast<Gtk::Container*>(&widget)) {
      for (Gtk::Widget* child : container->get_children()) {
        if (Choice* found = find(*child)) return found;
      }
    }
    return nullptr;
  };
  return find(*_content);
}

// --- the work ---

Task<void> PurchaseSheet::_load() {
  AccountController& account = _scope.account;
  try {
    // Both requests are in flight at once.
    Task<std::vector<Tariff>> tariffs = account.tariffs();
    std::optional<Task<std::vector<Location>>> locations;
    // A renewal keeps its key's location, so the list isn't requested.
    if (!renew()) locations.emplace(account.locations());
    std::vector<Tariff> offered = offeredTariffs(co_await std::move(tariffs));
    std::vector<Location> received;
    if (locations) received = co_await std::move(*locations);
    // Members are set after both answers are in, so a failure of either request leaves no
    // half-filled form. A list that is set but empty also ends the spinner in _form.
    _tariffs = std::move(offered);
    if (!renew()) _locations = std::move(received);
    _tariff = defaultTariff(*_tariffs);
    _changed();
  } catch (const AccountUnauthorized&) {
    // Closes the sheet, so nothing may touch its members after this call.
    _closeSignedOut();
  } catch (...) {
    _loadError = textForm(std::current_exception());
    _changed();
  }
}

// Creates the order, switches to waiting and opens the payment page. An error on the way brings
// the form back with a message.
Task<void> PurchaseSheet::_pay() {
  if (!_tariff || !allowed()) co_return;
  // Set before the first await, so that pay and redeem refuse further presses while the order is
  // being made.
  _stage = PurchaseStage::creating;
  _changed();
  // Found up front, while the sheet is sure to exist.
  AppOverlayHost* host = AppOverlayHost::of(*this);
  std::exception_ptr failure;
  try {
    // A renewal sends no location. For a new key an empty one stands for the automatic choice.
    const std::optional<std::string> location = renew() ? std::nullopt : _location;
    PaymentStart payment =
        co_await _scope.account.createPayment(location, *_method, _tariff->id, _renewKeyId);
    // Stored before the stage changes, since _check and openPayment do nothing without it.
    _payment = std::move(payment);
    _stage = PurchaseStage::waiting;
    // The start of the wait that _check measures against kWaitLimit.
    _waitingSince = Scheduler::current().monotonic();
    _poll = Scheduler::current().every(kPollInterval, [this] { check(); });
    _changed();
    // A failure to open the page isn't swallowed here, unlike in openPayment: it leads to the
    // catch below and back to the form, which also stops the timer just started.
    co_await _openPayment();
  } catch (const AccountUnauthorized&) {
    _closeSignedOut();
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  // Once the order exists its link is cut out of the error text; before that there is no link to
  // hide and the text passes unchanged.
  if (failure) _backToForm(host, withoutLink(textForm(failure), _payment ? _payment->url : ""));
}

// Tries the in-app browser first and falls back to the scope's openUrl when that reports false or
// throws. An error from openUrl goes on to the caller.
Task<void> PurchaseSheet::_openPayment() {
  // A copy, so the link stays the same across both awaits even if _payment changes.
  const std::string url = _payment->url;
  bool opened = false;
  try {
    opened = co_await openInAppBrowser(url);
  } catch (...) {
  }
  if (opened) co_return;
  if (!_scope.openUrl) co_return;
  co_await _scope.openUrl(url);
}

// Asks once for the order's status. It moves the stage to paid or timeout, or leaves it at waiting
// for the next tick.
Task<void> PurchaseSheet::_check() {
  // The timer and a return to the app can both ask at about the same time; _checking lets one
  // request run and drops the other.
  if (!_payment || _checking || _stage != PurchaseStage::waiting) co_return;
  _checking = true;
  try {
    const std::string status = co_await _scope.account.paymentStatus(_payment->orderId);
    if (status == "paid") {
      _poll.cancel();
      // Synced before the stage changes, so the success view comes up after the account data has
      // been refreshed.
      co_await _scope.account.sync(true);
      _stage = PurchaseStage::paid;
      _changed();
    } else if (_waitingSince &&
               Scheduler::current().monotonic() - *_waitingSince >
                   std::chrono::microseconds(kWaitLimit)) {
      _poll.cancel();
      _stage = PurchaseStage::timeout;
      _changed();
    }
  } catch (const AccountUnauthorized&) {
    // The controller has signed out; the sheet cannot go on with this order.
    _checking = false;
    _closeSignedOut();
    co_return;
  } catch (...) {
    // Network trouble only delays the answer; the timer keeps asking.
  }
  _checking = false;
}

// Sends the trimmed code with the chosen location, syncs the account and shows the result. Errors
// other than a lost sign-in return to the form, where the typed code is still in the entry.
Task<void> PurchaseSheet::_redeem() {
  const std::string code = trimmed(_promoCode.get_text());
  // Leaves before the stage changes, so Enter in a blank field has no effect.
  if (code.empty()) co_return;
  _stage = PurchaseStage::creating;
  _changed();
  AppOverlayHost* host = AppOverlayHost::of(*this);
  std::exception_ptr failure;
  try {
    // The location section stays visible in promo mode, so this choice is one the user can see.
    co_await _scope.account.redeemPromo(code, _location);
    co_await _scope.account.sync(true);
    _stage = PurchaseStage::promoDone;
    _changed();
  } catch (const AccountUnauthorized&) {
    _closeSignedOut();
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) _backToForm(host, textForm(failure));
}

// The shared way back after a failed payment or code. The form returns with its choices intact,
// since only the stage is reset.
void PurchaseSheet::_backToForm(AppOverlayHost* host, const std::string& message) {
  // Matters when the order was created but its page failed to open: polling has begun by then.
  // After a failed code there is no timer to stop.
  _poll.cancel();
  _stage = PurchaseStage::form;
  _changed();
  if (host != nullptr) host->showSnackBar(message);
}

// Callers must treat this as their last use of the sheet.
void PurchaseSheet::_closeSheet() {
  _poll.cancel();
  // Closing destroys this sheet and the task that called it.
  _route.close();
}

void PurchaseSheet::_closeSignedOut() {
  // Fetched before the close, because the search starts from this widget. The text afterwards
  // comes from L10n and a local, not from members.
  AppOverlayHost* host = AppOverlayHost::of(*this);
  _closeSheet();
  // Without a word the sheet would just vanish under the user's hands.
  if (host != nullptr) host->showSnackBar(L10n::s().purchaseSignedOut);
}

// --- the views ---

void PurchaseSheet::_changed() {
  // Rebuilt on a later turn, never inside a handler of the widgets it replaces.
  if (!_pending.pending()) _pending = post([this] { _rebuild(); });
}

void PurchaseSheet::_promoEdited() {
  // Null while the promo form isn't shown; the entry exists all the time, so its signal can come
  // without a button.
  if (_redeemButton == nullptr) return;
  // Only the button follows the text; the field keeps its focus.
  const bool any = !trimmed(_promoCode.get_text()).empty();
  // With nothing but blanks in the field the button gets an empty handler, the same rule by which
  // _promoForm creates it.
  _redeemButton->setOnPressed(any ? std::function<void()>([this] { redeem(); })
                                  : std::function<void()>());
}

void PurchaseSheet::_rebuild() {
  // A chosen pill or a new stage rebuilds the form: the focus stays put.
  FocusKeeper keeper(*_content);
  // Taken out before the loop, so that deleting the old form leaves the entry and its text alone.
  if (Gtk::Container* parent = _promoCode.get_parent()) parent->remove(_promoCode);
  for (Gtk::Widget* child : _content->get_children()) delete child;
  // These pointed into the widgets just deleted. The view built next sets just its own buttons, so
  // the others stay null.
  _payButton = _redeemButton = _openAgain = _cancel = _done = nullptr;
  Gtk::Widget* body = nullptr;
  switch (_stage) {
    case PurchaseStage::form:
    // Creating keeps the form on screen, with its button in the loading state.
    case PurchaseStage::creating:
      body = _form();
      break;
    case PurchaseStage::waiting:
      body = _waiting();
      break;
    case PurchaseStage::paid:
    case PurchaseStage::timeout:
    case PurchaseStage::promoDone:
      body = _result();
      break;
  }
  _content->pack_start(*body, Gtk::PACK_SHRINK);
  _content->show_all();
  keeper.restore();
}

// Three cases in order: the load error, a spinner while the tariffs are unset, then the form. The
// error goes first because a failed load leaves the tariffs unset and would otherwise spin on.
Gtk::Widget* PurchaseSheet::_form() {
  if (_loadError) {
    Gtk::Label* text = wrappedLabel(s().purchaseLoadFailed(*_loadError), "t-body fg-danger-text", true);
    text->set_margin_top(24);
    text->set_margin_bottom(24);
    return text;
  }
  if (!_tariffs) {
    Gtk::Spinner* spinner = makeSpinner(32);
    spinner->set_halign(Gtk::ALIGN_CENTER);
    spinner->set_margin_top(32);
    spinner->set_margin_bottom(32);
    return spinner;
  }
  Gtk::Box* form = column(20);
  // With no locations received the section is left out, and _location stays empty, which is the
  // automatic choice.
  if (!renew() && !_locations.empty()) form->pack_start(*_locationSection(), Gtk::PACK_SHRINK);
  // A code is redeemed without a tariff, so the durations are hidden in promo mode.
  if (!_promo) form->pack_start(*_durationSection(), Gtk::PACK_SHRINK);
  form->pack_start(*_paymentSection(), Gtk::PACK_SHRINK);
  form->pack_start(*(_promo ? _promoForm() : _payForm()), Gtk::PACK_SHRINK);
  return form;
}

Gtk::Widget* PurchaseSheet::_locationSection() {
  auto* flow = Gtk::make_managed<Gtk::FlowBox>();
  // Each pill marks its own selection, so the FlowBox's is turned off.
  flow->set_selection_mode(Gtk::SELECTION_NONE);
  flow->set_homogeneous(false);
  flow->set_column_spacing(8);
  flow->set_row_spacing(8);
  flow->set_max_children_per_line(12);
  // Pills of one column share its width: a tidy grid that wraps.
  auto add = [flow](Choice* choice) { flow->add(*choice); };
  add(Gtk::make_managed<Choice>(
      s().purchaseAuto, Gtk::make_managed<AppIcon>(IconRole::lightning, 18, ColorRole::accentText),
      !_location, [this] { selectLocation(std::nullopt); }));
  for (const Location& location : _locations) {
    const std::optional<std::string> code = codeFromFlag(location.key);
    // The handler needs its own copy of the key, as it outlives this loop. An empty _location
    // equals no key, so just the automatic pill is marked then.
    const std::string key = location.key;
    add(Gtk::make_managed<Choice>(location.displayName(), Gtk::make_managed<CountryChip>(code, 26),
                                  _location == key, [this, key] { selectLocation(key); }));
  }
  return section(s().purchaseLocation, *flow);
}

Gtk::Widget* PurchaseSheet::_durationSection() {
  auto* list = Gtk::make_managed<AppList>(16);
  for (const Tariff& tariff : *_tariffs) {
    // Compared by id, because _tariff is a copy and not an element of this list.
    const bool selected = _tariff && _tariff->id == tariff.id;
    auto* trailing = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    trailing->pack_start(*makeLabel(purchasePrice(tariff), "t-body w-600 t-num fg-text-primary"),
                         Gtk::PACK_SHRINK);
    if (selected) trailing->pack_start(*CheckMark(), Gtk::PACK_SHRINK);
    AppRowProps props{.title = tariffTitle(tariff),
                      .subtitle = tariffSubtitle(tariff),
                      .trailing = trailing,
                      .onTap = [this, tariff] { selectTariff(tariff); },
                      .chevron = false};
    if (selected) props.titleColor = ColorRole::accentText;
    list->append(*Gtk::make_managed<AppRow>(std::move(props)));
  }
  return section(s().purchaseDuration, *list);
}

Gtk::Widget* PurchaseSheet::_paymentSection() {
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  row->set_homogeneous(true);
  row->pack_start(*Gtk::make_managed<Choice>(s().purchaseSbp, nullptr,
                                             !_promo && *_method == PaymentMethod::sbp,
                                             [this] { selectMethod(PaymentMethod::sbp); }));
  row->pack_start(*Gtk::make_managed<Choice>(s().purchaseCard, nullptr,
                                             !_promo && *_method == PaymentMethod::card,
                                             [this] { selectMethod(PaymentMethod::card); }));
  // A promo code is sent with a location but without a key id, so it isn't offered for a renewal.
  if (!renew()) {
    row->pack_start(
        *Gtk::make_managed<Choice>(s().purchasePromo, nullptr, _promo, [this] { choosePromo(); }));
  }
  return section(s().purchasePayment, *row);
}

Gtk::Widget* PurchaseSheet::_payForm() {
  Gtk::Box* box = column(12);
  // Explains why the button has no action when the tariff is below what the method takes. With no
  // tariff at all there is no amount to explain.
  if (_tariff && !allowed()) {
    Gtk::Label* footer = SectionFooter(
        s().purchaseMinAmount(_method->label(s()), _method->minAmount), ColorRole::dangerText);
    footer->set_max_width_chars(44);
    box->pack_start(*footer, Gtk::PACK_SHRINK);
  }
  const bool creating = _stage == PurchaseStage::creating;
  _payButton = Gtk::make_managed<AppButton>(AppButtonProps{
      .label = _tariff ? s().purchasePayPrice(purchasePrice(*_tariff)) : s().purchasePay,
      .onPressed = allowed() ? std::function<void()>([this] { pay(); }) : std::function<void()>(),
      .size = AppButtonSize::lg,
      .expand = true,
      .loading = creating,
      .glow = true});
  box->pack_start(*_payButton, Gtk::PACK_SHRINK);
  Gtk::Label* caption = wrappedLabel(s().purchaseSecureCaption, "t-caption fg-text-muted", true);
  box->pack_start(*caption, Gtk::PACK_SHRINK);
  return box;
}

// Packs the lasting entry into a new box, so the code typed so far is kept over rebuilds.
Gtk::Widget* PurchaseSheet::_promoForm() {
  Gtk::Box* box = column(12);
  const bool creating = _stage == PurchaseStage::creating;
  // Locked while a code is being redeemed. This must also run on the way back, or the field would
  // stay locked after a failure.
  _promoCode.set_sensitive(!creating);
  box->pack_start(_promoCode, Gtk::PACK_SHRINK);
  Gtk::Label* footer = SectionFooter(s().purchasePromoFooter);
  footer->set_max_width_chars(44);
  box->pack_start(*footer, Gtk::PACK_SHRINK);
  // Worked out afresh because each rebuild makes a new button, and _promoEdited runs just when the
  // text changes.
  const bool any = !trimmed(_promoCode.get_text()).empty();
  _redeemButton = Gtk::make_managed<AppButton>(AppButtonProps{
      .label = s().purchaseRedeem,
      .onPressed = any ? std::function<void()>([this] { redeem(); }) : std::function<void()>(),
      .size = AppButtonSize::lg,
      .expand = true,
      .loading = creating});
  box->pack_start(*_redeemButton, Gtk::PACK_SHRINK);
  return box;
}

Gtk::Widget* PurchaseSheet::_waiting() {
  Gtk::Box* box = column(12);
  box->set_margin_top(8);
  Gtk::Spinner* spinner = makeSpinner(40);
  spinner->set_halign(Gtk::ALIGN_CENTER);
  box->pack_start(*spinner, Gtk::PACK_SHRINK);
  Gtk::Label* title = wrappedLabel(s().purchaseWaitingTitle, "t-headline fg-text-primary", true);
  title->set_margin_top(8);
  box->pack_start(*title, Gtk::PACK_SHRINK);
  box->pack_start(*wrappedLabel(s().purchaseWaitingText, "t-body fg-text-muted", true),
                  Gtk::PACK_SHRINK);
  _openAgain = Gtk::make_managed<AppButton>(AppButtonProps{.label = s().purchaseOpenAgain,
                                                           .onPressed = [this] { openPayment(); },
                                                           .variant = AppButtonVariant::secondary,
                                                           .size = AppButtonSize::lg,
                                                           .expand = true});
  _openAgain->set_margin_top(8);
  box->pack_start(*_openAgain, Gtk::PACK_SHRINK);
  _cancel = Gtk::make_managed<AppButton>(AppButtonProps{.label = s().purchaseCancel,
                                                        .onPressed = [this] { _closeSheet(); },
                                                        .variant = AppButtonVariant::plain,
                                                        .expand = true});
  box->pack_start(*_cancel, Gtk::PACK_SHRINK);
  return box;
}

// One layout for three endings: paid and promoDone get the check mark and success colours, timeout
// the clock and warning colours.
Gtk::Widget* PurchaseSheet::_result() {
  const bool success = _stage != PurchaseStage::timeout;
  std::string title, text;
  switch (_stage) {
    case PurchaseStage::paid:
      title = renew() ? s().purchaseRenewedTitle : s().purchasePaidTitle;
      text = renew() ? s().purchaseRenewedText : s().purchaseNewKeyText;
      break;
    case PurchaseStage::promoDone:
      title = s().purchasePromoDoneTitle;
      text = s().purchaseNewKeyText;
      break;
    // _rebuild calls this for three stages, so what is left here is timeout.
    default:
      title = s().purchaseTimeoutTitle;
      text = s().purchaseTimeoutText;
      break;
  }
  Gtk::Box* box = column(12);
  box->set_margin_top(8);
  box->pack_start(*Gtk::make_managed<RoundBadge>(
                      appIcon(success ? IconRole::check : IconRole::clock), 64, 30,
                      success ? ColorRole::success : ColorRole::warning,
                      success ? ColorRole::successSoft : ColorRole::surfaceMuted),
                  Gtk::PACK_SHRINK);
  Gtk::Label* heading = wrappedLabel(title, "t-headline fg-text-primary", true);
  heading->set_margin_top(8);
  box->pack_start(*heading, Gtk::PACK_SHRINK);
  box->pack_start(*wrappedLabel(text, "t-body fg-text-muted", true), Gtk::PACK_SHRINK);
  _done = Gtk::make_managed<AppButton>(AppButtonProps{.label = s().purchaseDone,
                                                      .onPressed = [this] { _closeSheet(); },
                                                      .size = AppButtonSize::lg,
                                                      .expand = true});
  _done->set_margin_top(8);
  box->pack_start(*_done, Gtk::PACK_SHRINK);
  return box;
}

}  // namespace zelk::ui
