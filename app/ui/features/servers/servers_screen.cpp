/*
 * Turns the profiles, subscriptions and selection held by AppState into a column of widgets, and
 * sends clicks back to that state as tasks. Listeners only schedule a pass;
 * ServersScreen::refresh() then sorts the profiles by subscription, reuses, creates or deletes
 * SubscriptionGroup widgets, and hands each its servers with a shared Context. The groups and
 * IndividualKeys pass the profiles to a LazyRowList, whose factory lambdas build rows from the
 * selection saved by the last update(), so update() stores the selection before it sets the items.
 * A click never repaints a row's selection here; that comes from the state on a later pass.
 */
#include "ui/features/servers/servers_screen.hpp"

#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>

#include <algorithm>
#include <unordered_map>

#include "core/controllers/account_controller.hpp"
#include "core/features/profiles/flag_emoji.hpp"
#include "core/l10n/l10n.hpp"
#include "core/state/app_state.hpp"
#include "core/theme/format.hpp"
#include "ui/app_scope.hpp"
#include "ui/components/app_button.hpp"
#include "ui/components/badges.hpp"
#include "ui/components/cards.hpp"
#include "ui/features/account/account_web.hpp"
#include "ui/features/account/location_sheet.hpp"
#include "ui/features/servers/server_sheets.hpp"
#include "ui/navigation/overlay_host.hpp"
#include "ui/navigation/page.hpp"
#include "ui/navigation/weak_widget.hpp"
#include "ui/theme/focus_ring.hpp"
#include "ui/theme/icons.hpp"

namespace zelk::ui {
namespace {

// Rows built before the first frame: more than a tall window shows.
constexpr size_t kEagerRows = 12;
// Room under the list for the floating tab bar of the narrow shell.
constexpr int kBottomRoom = 104;

// Leaves the label's text alone when it is already right, so a pass that changes nothing sets no
// text. An empty text hides the label, which is how the info and error lines disappear without
// leaving a gap.
void setText(Gtk::Label& label, const std::string& text) {
  if (label.get_text() != text) label.set_text(text);
  label.set_visible(!text.empty());
}

// Swaps one colour class for another. The old one has to go first, since with both present the
// stylesheet's rule order would pick the colour. Removing a class that is not there does nothing,
// so this can run on every update.
void setColor(Gtk::Label& label, const char* from, const char* to) {
  auto style = label.get_style_context();
  style->remove_class(from);
  style->add_class(to);
}

// Applies a profile and a state to a built server row; counts real changes.
void applyRow(KeyedRow& row, const Profile& profile, const RowState& state, RowStats& stats) {
  // The cast relies on the row factories below, which build nothing but ServerRow.
  auto& server = static_cast<ServerRow&>(row);
  const bool changed = server.setProfile(profile);
  // setState() stands on the left of the || so that it runs even when the profile has changed; the
  // other way round, a changed profile would skip the new state. A row that changed in both ways
  // still counts once.
  if (server.setState(state) || changed) ++stats.updated;
}


}  // namespace

// --- ServersEmptyState ---

ServersEmptyState::ServersEmptyState(std::function<void()> onAdd, std::function<void()> onSignIn)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0) {
  const auto& m = L10n::s();
  set_valign(Gtk::ALIGN_CENTER);
  set_halign(Gtk::ALIGN_CENTER);
  set_margin_start(32);
  set_margin_end(32);
  auto* circle = Gtk::make_managed<Gtk::Box>();
  addClasses(*circle, "icon-circle");
  circle->set_size_request(72, 72);
  circle->set_halign(Gtk::ALIGN_CENTER);
  circle->set_center_widget(*Gtk::make_managed<AppIcon>(IconRole::globe, 36, ColorRole::textFaint));
  pack_start(*circle, Gtk::PACK_SHRINK);
  auto* title = makeLabel(m.serversNoServers, "t-headline fg-text-primary");
  title->set_halign(Gtk::ALIGN_CENTER);
  title->set_margin_top(20);
  pack_start(*title, Gtk::PACK_SHRINK);
  auto* text = makeLabel(m.serversEmptyText, "t-body fg-text-muted");
  text->set_line_wrap(true);
  text->set_justify(Gtk::JUSTIFY_CENTER);
  text->set_xalign(0.5);
  text->set_max_width_chars(36);
  text->set_margin_top(8);
  pack_start(*text, Gtk::PACK_SHRINK);
  _add = Gtk::make_managed<AppButton>(AppButtonProps{.label = m.serversAddServer,
                                                     .onPressed = std::move(onAdd),
                                                     .size = AppButtonSize::lg,
                                                     .icon = &appIcon(IconRole::plus)});
  _add->set_halign(Gtk::ALIGN_CENTER);
  _add->set_margin_top(24);
  pack_start(*_add, Gtk::PACK_SHRINK);
  _signIn = Gtk::make_managed<AppButton>(AppButtonProps{.label = m.serversSignIn,
                                                        .onPressed = std::move(onSignIn),
                                                        .variant = AppButtonVariant::plain});
  _signIn->set_halign(Gtk::ALIGN_CENTER);
  _signIn->set_margin_top(8);
  // The order matters: GTK's show_all skips a widget that has no_show_all set, so the button's own
  // contents are shown first. After that a parent's show_all cannot bring the button back once
  // setSignedIn(true) has hidden it.
  _signIn->show_all();
  _signIn->set_no_show_all(true);
  pack_start(*_signIn, Gtk::PACK_SHRINK);
  setSignedIn(false);
}

void ServersEmptyState::setSignedIn(bool signedIn) {
  _signIn->set_visible(!signedIn);
}

// --- SubscriptionGroup ---

SubscriptionGroup::SubscriptionGroup(AppScope& scope, std::string subscriptionId, Actions actions,
                                     RowStats& stats)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), _scope(scope), _id(std::move(subscriptionId)),
      _actions(std::move(actions)) {
  auto* header = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  header->set_margin_start(4);
  header->set_margin_bottom(8);
  auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  texts->set_valign(Gtk::ALIGN_CENTER);
  _title = makeLabel("", "t-body-large w-600 fg-text-primary");
  _title->set_ellipsize(Pango::ELLIPSIZE_END);
  _title->set_single_line_mode(true);
  _info = makeLabel("", "t-caption fg-text-muted");
  _info->set_ellipsize(Pango::ELLIPSIZE_END);
  // This label and the error label below are shown and hidden by setText() alone. Without the
  // flag, the show_all on a new group would show them while they are still empty.
  _info->set_no_show_all(true);
  _error = makeLabel("", "t-caption fg-danger-text");
  _error->set_line_wrap(true);
  _error->set_lines(2);
  _error->set_ellipsize(Pango::ELLIPSIZE_END);
  _error->set_no_show_all(true);
  texts->pack_start(*_title, Gtk::PACK_SHRINK);
  texts->pack_start(*_info, Gtk::PACK_SHRINK);
  texts->pack_start(*_error, Gtk::PACK_SHRINK);
  header->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
  auto* more = Gtk::make_managed<AppButton>(AppButtonProps{
      .onPressed = [this] { _actions.more(_id); },
      .variant = AppButtonVariant::plain,
      .icon = &appIcon(IconRole::dots),
      .tooltip = L10n::s().serversSubscriptionActions});
  more->set_valign(Gtk::ALIGN_CENTER);
  _more = more;
  header->pack_start(*more, Gtk::PACK_SHRINK);
  pack_start(*header, Gtk::PACK_SHRINK);

  // The factory runs whenever the list needs a row, possibly long after update() returned, so it
  // reads _autoActive and _selectedId at that moment instead of capturing them. While the
  // automatic choice is active no server row counts as selected; the Auto row carries the mark
  // instead. An unset _selectedId equals no profile id.
  _list = Gtk::make_managed<LazyRowList>(
      64,
      [this](const Profile& profile) -> KeyedRow* {
        // The click handler keeps its own copy of the profile, because the reference given to the
        // factory need not live as long as the row.
        return Gtk::make_managed<ServerRow>(
            profile,
            rowStateOf(_scope.state, profile.id, !_autoActive && _selectedId == profile.id),
            [this, profile] { _actions.pick(profile); });
      },
      stats);
  pack_start(*_list, Gtk::PACK_SHRINK);
}

void SubscriptionGroup::update(const Subscription& subscription, std::vector<Profile> servers,
                               const Context& context) {
  const auto& m = L10n::s();
  AccountController& account = context.scope.account;
  const bool fromAccount = account.isFromAccount(_id);
  // The account is asked for a key only when the subscription came from it; otherwise the key
  // stays unset and no Country row can appear.
  const std::optional<AccountKey> key =
      fromAccount ? account.keyForSubscription(_id) : std::nullopt;

  setText(*_title, subscription.displayTitle());
  setText(*_info, subscriptionInfoLine(subscription, fromAccount));
  // Both branches name both classes, so a label that was in the warning colour returns to the
  // muted one once the date is no longer close.
  if (format::expiresSoon(subscription.meta.expiresAt)) {
    setColor(*_info, "fg-text-muted", "fg-warning-text");
  } else {
    setColor(*_info, "fg-warning-text", "fg-text-muted");
  }
  setText(*_error, subscription.lastError ? m.serversUpdateFailed(*subscription.lastError) : "");

  // Head rows: rebuilt only when what they show changes.
  const bool country = !servers.empty() && key && key->canChangeLocation;
  // With a single server there is nothing to choose between, so the Auto row needs at least two.
  // An empty list rules out Country as well, which leaves the "empty" row alone in the head.
  const bool withAuto = servers.size() >= 2;
  // The shape is a string of everything the head rows display, compared with the one from the last
  // build. Two servers, location "Berlin", country "DE" and locale "en" give
  // "country:Berlin|DE|auto|en"; no servers give "empty|en". It always holds a "|", so it differs
  // from the initial empty _headShape and the first update always sets the head. Anything new that
  // a head row shows must be added here, or the row will keep its old content.
  std::string shape = servers.empty() ? "empty" : "";
  if (country) shape += "country:" + key->location + "|" + key->country;
  if (withAuto) shape += "|auto";
  // The locale belongs to the shape because the head rows take their translated texts when they
  // are built.
  shape += "|" + L10n::instance().locale();
  if (shape != _headShape) {
    _headShape = shape;
    std::vector<KeyedRow*> head;
    if (servers.empty()) {
      head.push_back(Gtk::make_managed<HeadRow>("empty", nullptr, m.serversNoSupported, "",
                                                nullptr));
    }
    if (country) {
      AccountKey k = *key;
      head.push_back(Gtk::make_managed<HeadRow>(
          "country", Gtk::make_managed<CountryChip>(codeFromText(k.country), 40), m.serversCountry,
          k.location, [this] { _actions.country(_id); }, true));
    }
    if (withAuto) {
      auto* bolt = IconCircle(appIcon(IconRole::lightning), 40);
      head.push_back(Gtk::make_managed<HeadRow>("auto", bolt, m.serversAuto, m.serversAutoSubtitle,
                                                [this] { _actions.pickAuto(_id); }));
    }
    _list->setHead(head);
  }
  // True in one case only: automatic choice is on and the selected server belongs to this
  // subscription. With Auto on for subscription B, the group of A gets false and its Auto row is
  // unmarked.
  const bool autoActive =
      context.autoSelect && context.selectedSubscriptionId == std::optional<std::string>(_id);
  // Saved before setItems() below, so that any row built from here on starts with the current
  // selection rather than the previous one.
  _autoActive = autoActive;
  _selectedId = context.selectedId;
  // Done on every update, outside the shape check, because a change of selection does not rebuild
  // the head. The cast gives null when there is no Auto row.
  if (auto* row = dynamic_cast<HeadRow*>(autoRow())) row->setActive(autoActive);

  const AppState& state = context.scope.state;
  RowStats& stats = context.stats;
  auto stateOf = [&](const Profile& p) {
    return rowStateOf(state, p.id, !autoActive && context.selectedId == p.id);
  };
  // The servers are moved away here, so everything that depends on their number has to be worked
  // out above.
  _list->setItems(std::move(servers));
  // Brings the rows that already exist up to date; rows not yet built get the same state from the
  // factory when their turn comes.
  _list->forEachBuilt(
      [&](KeyedRow& row, const Profile& p) { applyRow(row, p, stateOf(p), stats); });
}

// Searched anew on each call, because setHead() replaces the rows and a stored pointer could
// outlive its row.
KeyedRow* SubscriptionGroup::autoRow() const {
  for (KeyedRow* row : _list->head()) {
    if (row->id() == "auto") return row;
  }
  return nullptr;
}

KeyedRow* SubscriptionGroup::countryRow() const {
  for (KeyedRow* row : _list->head()) {
    if (row->id() == "country") return row;
  }
  return nullptr;
}

KeyedRow* SubscriptionGroup::emptyRow() const {
  for (KeyedRow* row : _list->head()) {
    if (row->id() == "empty") return row;
  }
  return nullptr;
}

// --- IndividualKeys ---

IndividualKeys::IndividualKeys(AppScope& scope, std::function<void(const Profile&)> pick,
                               std::function<void(ServerRow&)> dismiss, RowStats& stats)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), _scope(scope) {
  const auto& m = L10n::s();
  pack_start(*SectionHeader(m.serversIndividualKeys), Gtk::PACK_SHRINK);
  // The callbacks are moved into the factory, which then owns them for as long as it exists; the
  // constructor's parameters must not be used after this.
  _list = Gtk::make_managed<LazyRowList>(
      64,
      [this, pick = std::move(pick),
       dismiss = std::move(dismiss)](const Profile& profile) -> KeyedRow* {
        // Individual keys are never part of an automatic choice.
        const bool selected = !_scope.state.autoSelect() && _selectedId == profile.id;
        auto* row = Gtk::make_managed<ServerRow>(
            profile, rowStateOf(_scope.state, profile.id, selected),
            [pick, profile] { pick(profile); });
        // Passes a copy of the callback, since the same factory has to serve every later row too.
        row->enableSwipe(dismiss);
        return row;
      },
      stats);
  pack_start(*_list, Gtk::PACK_SHRINK);
  pack_start(*SectionFooter(m.serversSwipeHint), Gtk::PACK_SHRINK);
}

void IndividualKeys::update(std::vector<Profile> keys, const SubscriptionGroup::Context& context) {
  const AppState& state = context.scope.state;
  // Must precede setItems() for the same reason as in SubscriptionGroup::update(): the factory
  // reads it. The automatic flag is not saved, as the factory asks the state for it directly.
  _selectedId = context.selectedId;
  _list->setItems(std::move(keys));
  _list->forEachBuilt([&](KeyedRow& row, const Profile& p) {
    applyRow(row, p, rowStateOf(state, p.id, !context.autoSelect && context.selectedId == p.id),
             context.stats);
  });
}

// --- ServersScreen ---

ServersScreen::ServersScreen(AppScope& scope, std::function<void()> onDone)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), _scope(scope), _onDone(std::move(onDone)) {
  const auto& m = L10n::s();
  get_style_context()->add_class("app-background");
  _ping = Gtk::make_managed<AppButton>(AppButtonProps{.onPressed = [this] { probeAll(); },
                                                      .variant = AppButtonVariant::outline,
                                                      .icon = &appIcon(IconRole::signal),
                                                      .tooltip = m.serversCheckPing});
  // Shown or hidden as a whole; a parent's show_all leaves it alone.
  _ping->show_all();
  _ping->set_no_show_all(true);
  _add = Gtk::make_managed<AppButton>(AppButtonProps{.onPressed = [this] { addServer(); },
                                                     .icon = &appIcon(IconRole::plus),
                                                     .tooltip = m.serversAddServer});
  auto* header =
      Gtk::make_managed<PageHeader>(m.serversTitle, std::vector<Gtk::Widget*>{_ping, _add});
  header->set_margin_start(20);
  header->set_margin_end(20);
  header->set_margin_top(16);
  header->set_margin_bottom(16);
  pack_start(*header, Gtk::PACK_SHRINK);

  _empty = Gtk::make_managed<ServersEmptyState>(
      [this] { addServer(); },
      [this] { workScope().spawn(signInQuietly(*this, _scope)); });
  _column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 24);
  _column->set_margin_start(20);
  _column->set_margin_end(20);
  _column->set_margin_top(8);
  _column->set_margin_bottom(kBottomRoom);
  _individual = Gtk::make_managed<IndividualKeys>(
      _scope, [this](const Profile& p) { pick(p); }, [this](ServerRow& row) { confirmDelete(row); },
      _stats);
  // The contents are made visible while the section itself stays hidden, so refresh() can later
  // switch the whole section with one set_visible(). Setting no_show_all last keeps a parent's
  // show_all from revealing a section with no keys.
  _individual->show_all();
  _individual->hide();
  _individual->set_no_show_all(true);
  _column->pack_start(*_individual, Gtk::PACK_SHRINK);  // groups go before it
  auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller->add(*_column);
  followFocus(*scroller);
  // A stack shows only children that are visible.
  _empty->show();
  scroller->show();
  _stack.add(*_empty, "empty");
  _stack.add(*scroller, "list");
  pack_start(_stack, Gtk::PACK_EXPAND_WIDGET);

  // The handles are declared after _refresh in the class, so they are destroyed before the object
  // their callbacks use.
  _stateListener = _scope.state.addListener([this] { _refresh.schedule(); });
  _accountListener = _scope.account.addListener([this] { _refresh.schedule(); });
  // Comes last because refresh() touches the ping button, the empty state, the column, the
  // individual keys and the stack, all of which must exist by then.
  _refresh.now();
}

ServersScreen::~ServersScreen() = default;

bool ServersScreen::showsList() const {
  return _stack.get_visible_child_name() == "list";
}

SubscriptionGroup* ServersScreen::group(const std::string& subscriptionId) const {
  auto it = _groups.find(subscriptionId);
  return it == _groups.end() ? nullptr : it->second;
}

// Looks through the subscriptions first and the individual keys last. The casts hold because the
// factories build ServerRow, and a null result stays null.
ServerRow* ServersScreen::rowFor(const std::string& profileId) const {
  for (const auto& [id, group] : _groups) {
    (void)id;
    if (KeyedRow* row = group->list().rowFor(profileId)) return static_cast<ServerRow*>(row);
  }
  return static_cast<ServerRow*>(_individual->list().rowFor(profileId));
}

void ServersScreen::buildAllRows() {
  for (const auto& [id, group] : _groups) {
    (void)id;
    group->list().buildAll();
  }
  _individual->list().buildAll();
  refreshNow();
}

// One full pass from state to widgets. The steps depend on each other: the profiles are sorted by
// subscription, the group widgets are matched to the subscriptions, and only then is every group
// updated, so each id used for the update already has its widget.
void ServersScreen::refresh() {
  AppState& state = _scope.state;
  std::vector<Profile> profiles = state.profiles();
  const bool empty = profiles.empty();
  _ping->set_visible(!empty);
  // Has to be read before the loop below moves the profiles out of the vector. One server still
  // being probed is enough to keep the button in its loading state.
  const bool probing = std::any_of(profiles.begin(), profiles.end(),
                                   [&](const Profile& p) { return state.isProbing(p.id); });
  _ping->setLoading(probing);
  _empty->setSignedIn(_scope.account.token().has_value());
  if (_stack.get_visible_child_name() != (empty ? "empty" : "list")) {
    _stack.set_visible_child(empty ? "empty" : "list");
  }

  std::unordered_map<std::string, std::vector<Profile>> bySubscription;
  std::vector<Profile> individual;
  for (Profile& p : profiles) {
    if (p.belongsToSubscription()) {
      bySubscription[*p.subscriptionId].push_back(std::move(p));
    } else {
      individual.push_back(std::move(p));
    }
  }

  const std::vector<Subscription> subscriptions = state.subscriptions();
  std::map<std::string, SubscriptionGroup*> groups;
  int position = 0;
  for (const Subscription& subscription : subscriptions) {
    // A reused group leaves the old map and enters the new one. Keeping the widget preserves its
    // built rows, and whatever is left in _groups after the loop belongs to subscriptions that are
    // gone.
    auto it = _groups.find(subscription.id);
    SubscriptionGroup* group = nullptr;
    if (it != _groups.end()) {
      group = it->second;
      _groups.erase(it);
    } else {
      group = Gtk::make_managed<SubscriptionGroup>(
          _scope, subscription.id,
          SubscriptionGroup::Actions{
              .pick = [this](const Profile& p) { pick(p); },
              .pickAuto = [this](const std::string& id) { pickAuto(id); },
              .more = [this](const std::string& id) { showSubscriptionSheet(*this, _scope, id); },
              .country =
                  [this](const std::string& id) {
                    // The key is looked up at the moment of the press, not when the group is made,
                    // so a key that has since changed is used as it is now. If the account no
                    // longer has one, no sheet opens.
                    if (auto key = _scope.account.keyForSubscription(id)) {
                      showLocationSheet(*this, _scope, *key, id);
                    }
                  }},
          _stats);
      _column->pack_start(*group, Gtk::PACK_SHRINK);
      group->show_all();
    }
    // New groups are packed at the end, behind the individual keys, and this moves them to their
    // place. With two subscriptions the groups take positions 0 and 1, which pushes the individual
    // keys behind them and also follows any new order of the subscriptions.
    _column->reorder_child(*group, position++);
    groups[subscription.id] = group;
  }
  for (auto& [id, group] : _groups) {
    (void)id;
    // Deleting a gtkmm widget also takes it out of its container, so the column needs no separate
    // remove.
    delete group;
  }
  _groups = std::move(groups);

  // Lives for this pass only: the update() methods copy the selected id out of it and keep no
  // reference. Both optional ids stay unset when nothing is selected, and the subscription id also
  // when the selected server is an individual key.
  const SubscriptionGroup::Context context{
      .scope = _scope,
      .stats = _stats,
      .selectedId = state.selected() ? std::optional(state.selected()->id) : std::nullopt,
      .selectedSubscriptionId = state.selected() && state.selected()->belongsToSubscription()
                                    ? state.selected()->subscriptionId
                                    : std::nullopt,
      .autoSelect = state.autoSelect()};
  for (const Subscription& subscription : subscriptions) {
    auto it = bySubscription.find(subscription.id);
    // A subscription without servers still gets an update with an empty vector, which makes its
    // group show the "empty" row. The lookup in _groups cannot insert a null entry, as the loop
    // above stored a group for each of these ids.
    _groups[subscription.id]->update(
        subscription, it == bySubscription.end() ? std::vector<Profile>{} : std::move(it->second),
        context);
  }
  // Noted before the move on the next line, after which the vector's contents can no longer be
  // relied on.
  const bool anyKeys = !individual.empty();
  _individual->update(std::move(individual), context);
  _individual->set_visible(anyKeys);

  if (!_eagerDone && !empty) {
    // The rows the first frame shows, so it never shows empty placeholders.
    _eagerDone = true;
    // The budget is shared from top to bottom. If the first group builds 5 rows, 7 of the 12
    // remain; if the second builds 7, the loop stops and the individual keys get none. The count
    // is unsigned, so buildEagerly() must never return more than it was given.
    size_t budget = kEagerRows;
    for (const Subscription& subscription : subscriptions) {
      if (budget == 0) break;
      budget -= _groups[subscription.id]->list().buildEagerly(budget);
    }
    if (budget > 0) _individual->list().buildEagerly(budget);
  }
}

void ServersScreen::pick(const Profile& profile) {
  // The switch is started first and _onDone is called without waiting for its result. The callback
  // is optional and may be empty.
  workScope().spawn(_scope.state.switchToProfile(profile));
  if (_onDone) _onDone();
}

void ServersScreen::pickAuto(const std::string& subscriptionId) {
  workScope().spawn(_scope.state.selectAuto(subscriptionId));
  if (_onDone) _onDone();
}

void ServersScreen::probeAll() {
  // Probes every server, whichever group it is in. The button's loading state is not set here;
  // refresh() derives it from the state.
  workScope().spawn(_scope.state.probeLatencies(_scope.state.profiles()));
}

void ServersScreen::addServer() {
  showAddServerSheet(*this, _scope);
}

TaskScope& ServersScreen::workScope() {
  return workScopeOf(*this, _work);
}

void ServersScreen::confirmDelete(ServerRow& row) {
  const auto& m = L10n::s();
  // Id and name are copied now, because the row may be gone by the time the dialog is answered.
  const std::string id = row.id();
  const std::string name = row.texts().title;
  SharedResult<bool> answer =
      showConfirmDialog(*this, ConfirmDialog{.title = m.serversDeleteKeyTitle,
                                             .text = m.serversDeleteKeyText(name),
                                             .cancelLabel = m.serversCancel,
                                             .confirmLabel = m.serversDelete,
                                             .danger = true});
  AppOverlayHost* host = AppOverlayHost::of(*this);
  // The coroutine takes its data as parameters, not captures: the lambda is a temporary that dies
  // after this statement, while parameters are kept in the coroutine's frame across the wait. The
  // state is held by reference and the host by plain pointer, so both must outlive the task.
  workScope().spawn([](SharedResult<bool> answer, WeakWidget rowRef, AppState& state,
                       AppOverlayHost* host, std::string id, std::string name) -> Task<void> {
    const bool remove = co_await answer;
    // The row is told the answer in both cases, and before the profile is removed. The weak
    // reference gives null if the row disappeared in the meantime; the deletion then still goes
    // ahead by id.
    if (auto* row = dynamic_cast<ServerRow*>(rowRef.get())) row->settle(remove);
    if (!remove) co_return;
    state.removeProfile(id);
    if (host != nullptr) host->showSnackBar(L10n::s().serversDeleted(name));
  }(std::move(answer), WeakWidget(row), _scope.state, host, id, name));
}

}  // namespace zelk::ui
