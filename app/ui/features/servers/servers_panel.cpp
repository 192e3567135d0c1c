/*
 * Shows the servers as a panel of groups, one per subscription and one for individual keys, with a
 * key field and a latency check above them. A change in AppState schedules a refresh, which sorts
 * the profiles into groups, reuses the existing group widgets and passes each its new list. Clicks
 * on rows travel the other way: they start work in AppState and do not alter the rows themselves.
 * The groups share the panel's row counters and its fallback task scope, so both must outlive
 * them.
 */
#include "ui/features/servers/servers_panel.hpp"

#include <gtkmm/label.h>

#include <algorithm>
#include <unordered_map>

#include "core/features/profiles/flag_emoji.hpp"
#include "core/features/servers/server_texts.hpp"
#include "core/l10n/l10n.hpp"
#include "core/state/app_state.hpp"
#include "core/utils/errors.hpp"
#include "ui/app_scope.hpp"
#include "ui/components/app_button.hpp"
#include "ui/components/cards.hpp"
#include "ui/features/servers/server_sheets.hpp"
#include "ui/navigation/overlay_host.hpp"
#include "ui/theme/icons.hpp"

namespace zelk::ui {
namespace {

// Rows built before the first frame.
constexpr size_t kEagerRows = 12;

}  // namespace

// --- GroupList ---

GroupList::GroupList(AppScope& scope, std::optional<std::string> subscriptionId, RowStats& stats,
                     TaskScope& fallback)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), _scope(scope),
      _subscriptionId(std::move(subscriptionId)), _stats(stats), _fallback(fallback) {
  _header = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  _header->set_margin_start(4);
  _header->set_margin_bottom(6);
  _title = makeLabel("", "t-caption w-600 fg-text-muted");
  _title->set_ellipsize(Pango::ELLIPSIZE_END);
  _title->set_valign(Gtk::ALIGN_CENTER);
  _header->pack_start(*_title, Gtk::PACK_EXPAND_WIDGET);
  // Only a subscription has details to open, so the group of individual keys gets no button.
  if (_subscriptionId) {
    auto* more = Gtk::make_managed<AppButton>(AppButtonProps{
        .onPressed =
            [this] {
              if (_subscriptionId) showSubscriptionSheet(*this, _scope, *_subscriptionId);
            },
        .variant = AppButtonVariant::plain,
        .icon = &appIcon(IconRole::dots),
        .tooltip = L10n::s().serversSubscriptionActions});
    _more = more;
    _header->pack_start(*more, Gtk::PACK_SHRINK);
  }
  // The order matters: show_all() does nothing on a widget marked no_show_all. The children are
  // made visible first, so that set_visible(true) on the header alone is enough later.
  _header->show_all();
  _header->hide();
  _header->set_no_show_all(true);
  pack_start(*_header, Gtk::PACK_SHRINK);

  _list = Gtk::make_managed<LazyRowList>(
      52,
      [this](const Profile& profile) -> KeyedRow* {
        // The list may build a row long after update() ran, so the selection is read from members
        // that update() keeps current. The row's callback holds its own copy of the profile.
        const bool selected = !_autoMode && _selectedId == profile.id;
        auto* row = Gtk::make_managed<CompactRow>(
            profile.id, compactChipCode(profile), displayNameFor(profile),
            rowStateOf(_scope.state, profile.id, selected), [this, profile] { pick(profile); });
        row->setProfile(profile);
        return row;
      },
      stats);
  pack_start(*_list, Gtk::PACK_SHRINK);
}

// The list head holds the auto row or nothing, so this doubles as the record of whether the row
// exists.
CompactRow* GroupList::autoRow() const {
  return _list->head().empty() ? nullptr : dynamic_cast<CompactRow*>(_list->head().front());
}

// Brings the group in line with AppState without rebuilding it: the selection first, then header
// and auto row, then the items, and last the rows already built.
void GroupList::update(std::optional<std::string> title, std::vector<Profile> profiles) {
  const AppState& state = _scope.state;
  // Set before setItems(), because the row builder reads both members for rows it creates.
  _selectedId = state.selected() ? std::optional(state.selected()->id) : std::nullopt;
  // Auto mode belongs to the group that owns the selected profile. If auto select is on and the
  // profile comes from subscription A, A marks its auto row and no server row, while B marks
  // neither.
  _autoMode = _subscriptionId && state.autoSelect() && state.selected() &&
              state.selected()->subscriptionId == _subscriptionId;

  // A subscription without a title still needs the header, which carries its details button.
  const bool header = title.has_value() || _subscriptionId.has_value();
  _header->set_visible(header);
  if (_title->get_text() != title.value_or("")) _title->set_text(title.value_or(""));

  // With a single server there is nothing to choose between. Going from 1 to 2 profiles adds the
  // row; going from 2 to 3 leaves the head untouched.
  const bool withAuto = _subscriptionId && profiles.size() > 1;
  if (withAuto != (autoRow() != nullptr)) {
    std::vector<KeyedRow*> head;
    if (withAuto) {
      head.push_back(Gtk::make_managed<CompactRow>("auto", "A", L10n::s().serversAuto,
                                                   RowState{}, [this] { pickAuto(); }));
    }
    _list->setHead(head);
  }
  if (CompactRow* row = autoRow()) row->setState(RowState{.selected = _autoMode, .latency = {}, .probing = false});

  _list->setItems(std::move(profiles));
  // Visits built rows only; the others get their state from the builder when they are created.
  _list->forEachBuilt([&](KeyedRow& row, const Profile& p) {
    auto& compact = static_cast<CompactRow&>(row);
    // Stored in a variable so that setProfile() and setState() both run; inside the || below, one
    // true result could skip the other. A row counts once even if both changed.
    const bool changed = compact.setProfile(p);
    const bool selected = !_autoMode && _selectedId == p.id;
    if (compact.setState(rowStateOf(state, p.id, selected)) || changed) ++_stats.updated;
  });
}

void GroupList::pick(const Profile& profile) {
  workScopeOf(*this, _fallback).spawn(_scope.state.switchToProfile(profile));
}

void GroupList::pickAuto() {
  if (_subscriptionId) workScopeOf(*this, _fallback).spawn(_scope.state.selectAuto(*_subscriptionId));
}

// --- ServersPanel ---

ServersPanel::ServersPanel(AppScope& scope) : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), _scope(scope) {
  const auto& m = L10n::s();
  auto* header = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
  header->set_size_request(-1, 44);
  auto* title = makeLabel(m.serversTitle, "t-brand fg-text-primary");
  title->set_valign(Gtk::ALIGN_CENTER);
  header->pack_start(*title, Gtk::PACK_SHRINK);
  _summary = makeLabel("", "t-caption fg-text-muted");
  _summary->set_xalign(1);
  _summary->set_ellipsize(Pango::ELLIPSIZE_END);
  _summary->set_single_line_mode(true);
  _summary->set_valign(Gtk::ALIGN_CENTER);
  header->pack_start(*_summary, Gtk::PACK_EXPAND_WIDGET);
  _ping = Gtk::make_managed<AppButton>(AppButtonProps{
      .onPressed =
          [this] { workScopeOf(*this, _work).spawn(_scope.state.probeLatencies(_scope.state.profiles())); },
      .variant = AppButtonVariant::plain,
      .icon = &appIcon(IconRole::signal),
      .tooltip = m.serversCheckPing});
  _ping->set_valign(Gtk::ALIGN_CENTER);
  header->pack_start(*_ping, Gtk::PACK_SHRINK);
  pack_start(*header, Gtk::PACK_SHRINK);

  _field = Gtk::make_managed<ManualKeyField>([this](std::string text) { return add(text); });
  _field->set_margin_top(10);
  _field->set_margin_bottom(14);
  pack_start(*_field, Gtk::PACK_SHRINK);

  auto* emptyText = makeLabel(m.serversPanelEmpty, "t-body fg-text-muted");
  emptyText->set_line_wrap(true);
  _emptyCard = Gtk::make_managed<AppCard>(*emptyText, AppCardProps{.bordered = true});
  // Prepared like the group header: contents shown, card hidden, then shut out of later show_all()
  // calls, so refresh() controls it with set_visible() alone.
  _emptyCard->show_all();
  _emptyCard->hide();
  _emptyCard->set_no_show_all(true);
  pack_start(*_emptyCard, Gtk::PACK_SHRINK);

  _groupsBox = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 14);
  pack_start(*_groupsBox, Gtk::PACK_SHRINK);
  // Having no subscription id makes this the group for individual keys, without a details button
  // or auto row.
  _individual = Gtk::make_managed<GroupList>(_scope, std::nullopt, _stats, _work);
  _individual->show_all();
  _individual->hide();
  _individual->set_no_show_all(true);
  _individual->set_margin_top(14);
  pack_start(*_individual, Gtk::PACK_SHRINK);

  // Later changes go through the scheduler, while the first fill runs at once and comes last, when
  // the widgets it needs exist.
  _listening = _scope.state.addListener([this] { _refresh.schedule(); });
  _refresh.now();
}

ServersPanel::~ServersPanel() = default;

// An empty id stands for the individual keys, which are returned only while that group is visible.
// An unknown id gives null.
GroupList* ServersPanel::group(const std::string& subscriptionId) const {
  if (subscriptionId.empty()) return _individual->get_visible() ? _individual : nullptr;
  auto it = _groups.find(subscriptionId);
  return it == _groups.end() ? nullptr : it->second;
}

void ServersPanel::refresh() {
  AppState& state = _scope.state;
  std::vector<Profile> profiles = state.profiles();
  const std::vector<Subscription> subscriptions = state.subscriptions();

  // The summary describes the subscription of the selected server, or the first one when the
  // selection belongs to none.
  std::optional<Subscription> current = state.subscriptionOf(state.selected());
  if (!current && !subscriptions.empty()) current = subscriptions.front();
  const std::string summary = current ? panelSummary(*current) : "";
  if (_summary->get_text() != summary) _summary->set_text(summary);
  // Must stay above the loop that moves the profiles out, since it reads their ids.
  _ping->setLoading(std::any_of(profiles.begin(), profiles.end(),
                                [&](const Profile& p) { return state.isProbing(p.id); }));
  _emptyCard->set_visible(profiles.empty());

  std::unordered_map<std::string, std::vector<Profile>> bySubscription;
  std::vector<Profile> individual;
  for (Profile& p : profiles) {
    if (p.belongsToSubscription()) {
      bySubscription[*p.subscriptionId].push_back(std::move(p));
    } else {
      individual.push_back(std::move(p));
    }
  }

  std::map<std::string, GroupList*> groups;
  int position = 0;
  for (const Subscription& subscription : subscriptions) {
    auto it = _groups.find(subscription.id);
    GroupList* group = nullptr;
    // Groups still in use move from the old map to the new one. With old groups A and B and
    // subscriptions B, C, B is kept at position 0, C is created at position 1, and A remains in
    // the old map to be deleted below.
    if (it != _groups.end()) {
      group = it->second;
      _groups.erase(it);
    } else {
      group = Gtk::make_managed<GroupList>(_scope, subscription.id, _stats, _work);
      _groupsBox->pack_start(*group, Gtk::PACK_SHRINK);
      group->show_all();
    }
    _groupsBox->reorder_child(*group, position++);
    groups[subscription.id] = group;
  }
  for (auto& [id, group] : _groups) {
    (void)id;
    // Deleting a managed widget also takes it out of its container.
    delete group;
  }
  _groups = std::move(groups);

  // A lone subscription needs no name to tell it apart, so titles appear from two upwards.
  const bool titled = subscriptions.size() >= 2;
  for (const Subscription& subscription : subscriptions) {
    auto it = bySubscription.find(subscription.id);
    _groups[subscription.id]->update(
        titled ? std::optional(subscription.displayTitle()) : std::nullopt,
        it == bySubscription.end() ? std::vector<Profile>{} : std::move(it->second));
  }
  // Noted before the vector is moved into update() on the next line.
  const bool anyKeys = !individual.empty();
  _individual->update(L10n::s().serversIndividualKeys, std::move(individual));
  _individual->set_visible(anyKeys);

  // Happens once, at the first refresh that has something to list. With groups of 5 and 20
  // servers, the first takes 5 of the 12 rows and the second the remaining 7, leaving none for the
  // individual keys. The budget is unsigned, so buildEagerly() must not return more than it was
  // given.
  if (!_eagerDone && (!subscriptions.empty() || anyKeys)) {
    _eagerDone = true;
    size_t budget = kEagerRows;
    for (const Subscription& subscription : subscriptions) {
      if (budget == 0) break;
      budget -= _groups[subscription.id]->list().buildEagerly(budget);
    }
    if (budget > 0) _individual->list().buildEagerly(budget);
  }
}

void ServersPanel::setBusy(bool busy) {
  _busy = busy;
  _field->setBusy(busy);
}

// Imports text that ManualKeyField::submit() has already trimmed and checked for being empty or
// busy. Success and failure are both reported through the host's snack bar, and the result tells
// the field whether to clear itself.
Task<bool> ServersPanel::add(std::string text) {
  AppState& state = _scope.state;
  // Looked up before the await, because the panel may be gone when the import ends; the message is
  // then still shown.
  AppOverlayHost* host = AppOverlayHost::of(*this);
  std::weak_ptr<int> alive = _alive;
  setBusy(true);
  bool ok = false;
  std::optional<std::string> message;
  try {
    const ImportResult result = co_await state.importKey(std::move(text));
    message = result.message;
    ok = result.ok;
    // Probing runs in the host's scope, so it does not depend on this panel staying open.
    if (ok && host != nullptr) host->scope().spawn(state.probeLatencies(state.profiles()));
  } catch (...) {
    message = L10n::s().serversError(textForm(std::current_exception()));
  }
  if (host != nullptr && message) host->showSnackBar(*message);
  if (!alive.expired()) setBusy(false);
  co_return ok;
}

}  // namespace zelk::ui
