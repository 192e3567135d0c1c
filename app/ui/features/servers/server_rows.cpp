/*
 * Draws the rows of the server lists and keeps widgets for just the part of a long list that is on
 * or near the screen. An owner hands over profiles through setItems(), which either removes single
 * rows or starts over with empty chunks; mapping, allocation and scrolling then post a check that
 * builds chunks in view, drops distant ones and leaves nearby ones to an idle handler. Rows
 * compare what they are given with what they hold and repaint on a difference. Deleting by swipe
 * is a dialogue: the row slides out, asks its owner, and settle() must answer before the owner
 * takes the profile out of the list.
 */
#include "ui/features/servers/server_rows.hpp"

#include <gdk/gdkkeysyms.h>
#include <glibmm/main.h>
#include <gtkmm/adjustment.h>
#include <gtkmm/label.h>
#include <gtkmm/menu.h>
#include <gtkmm/menuitem.h>
#include <gtkmm/revealer.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <unordered_set>

#include "core/features/profiles/flag_emoji.hpp"
#include "core/l10n/l10n.hpp"
#include "core/state/app_state.hpp"
#include "core/theme/theme_css.hpp"
#include "ui/components/badges.hpp"
#include "ui/components/cards.hpp"
#include "ui/features/account/account_web.hpp"
#include "ui/navigation/overlay_host.hpp"
#include "ui/theme/app_theme.hpp"
#include "ui/theme/icons.hpp"

namespace zelk::ui {
namespace {

using namespace std::chrono_literals;

// Rows per chunk; a chunk without rows is one placeholder. Small, as a
// chunk is what one frame of a fast scroll builds and lets go (a row costs
// far more than a placeholder).
constexpr size_t kChunkRows = 8;
// How far outside the visible part rows are built ahead (when the loop has
// nothing else to do), and how far away they are let go, in viewport
// heights. The gap between the two keeps a short scroll back and forth from
// building the same rows again.
constexpr double kLookAhead = 1.0;
// In a viewport 600 px high, a chunk up to 600 px outside it is built ahead, and a built one is
// let go past 1200 px.
constexpr double kKeepAround = 2.0;
// A drag further left than this is a swipe, not a tap.
constexpr double kDragSlop = 8;
// Share of the width past which a released swipe deletes.
constexpr double kDismissShare = 0.4;

// Removing a class that is not set does nothing, so callers can name both classes without knowing
// which one the widget has now.
void swapClass(Gtk::Widget& widget, const std::string& from, const std::string& to) {
  if (from == to) return;
  auto style = widget.get_style_context();
  style->remove_class(from);
  style->add_class(to);
}

void setSource(const Cairo::RefPtr<Cairo::Context>& cr, Color color) {
  cr->set_source_rgba(color.red(), color.green(), color.blue(), color.alpha());
}

Gtk::Label* oneLine(const std::string& text, const char* classes) {
  Gtk::Label* label = makeLabel(text, classes);
  label->set_ellipsize(Pango::ELLIPSIZE_END);
  label->set_single_line_mode(true);
  return label;
}

// What a screen reader says after a row's name: selected, else its latency.
void describe(Gtk::Widget& row, const RowState& state) {
  std::string text;
  if (state.selected) {
    text = L10n::s().uiSelected;
  } else if (state.latency && !state.probing) {
    text = PingText::labelFor(*state.latency);
  }
  // Set even when the text is empty, so that a row that lost its selection or is being probed
  // again drops its old description.
  row.get_accessible()->set_description(text);
}

}  // namespace

// A profile without a measured latency keeps the optional empty, which is different from a latency
// of 0.
RowState rowStateOf(const AppState& state, const std::string& id, bool selected) {
  RowState row{.selected = selected, .latency = {}, .probing = state.isProbing(id)};
  if (auto it = state.latencies().find(id); it != state.latencies().end()) row.latency = it->second;
  return row;
}

TaskScope& workScopeOf(Gtk::Widget& widget, TaskScope& fallback) {
  AppOverlayHost* host = AppOverlayHost::of(widget);
  return host != nullptr ? host->scope() : fallback;
}

// The result of signIn() is dropped here; awaiting it still makes this task last as long as the
// flow.
Task<void> signInQuietly(Gtk::Widget& context, AppScope& scope) {
  co_await signIn(context, scope);
}

// --- KeyedRow ---

KeyedRow::KeyedRow(std::string id, int height, int dividerIndent)
    : Surface("app-row"), _id(std::move(id)), _dividerIndent(dividerIndent) {
  set_size_request(-1, height);
}

void KeyedRow::setDivider(bool divider) {
  if (divider == _divider) return;
  _divider = divider;
  queue_draw();
}

bool KeyedRow::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  Surface::on_draw(cr);
  if (_divider) {
    setSource(cr, colors().border);
    cr->rectangle(_dividerIndent, 0, std::max(0, get_allocated_width() - _dividerIndent), 1);
    cr->fill();
  }
  return true;
}

// --- ServerRow ---

ServerRow::ServerRow(const Profile& profile, RowState state, std::function<void()> onTap)
    : KeyedRow(profile.id, 64, 70), _profile(profile), _texts(serverRowTexts(profile)),
      _state(state) {
  get_style_context()->add_class("with-subtitle");
  set_size_request(-1, -1);  // the line gives the height, so the row can collapse
  auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
  line->set_size_request(-1, 64);
  line->set_margin_start(16);
  line->set_margin_end(16);
  _chip = Gtk::make_managed<CountryChip>(_texts.code, 40);
  line->pack_start(*_chip, Gtk::PACK_SHRINK);
  auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  texts->set_valign(Gtk::ALIGN_CENTER);
  _title = oneLine("", "t-body-large fg-text-primary");
  _subtitle = oneLine("", "t-caption fg-text-muted");
  texts->pack_start(*_title, Gtk::PACK_SHRINK);
  texts->pack_start(*_subtitle, Gtk::PACK_SHRINK);
  line->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
  _ping = Gtk::make_managed<PingText>();
  line->pack_start(*_ping, Gtk::PACK_SHRINK);
  _check = CheckMark();
  _check->set_valign(Gtk::ALIGN_CENTER);
  // The list calls show_all() on each row it builds, which would reveal the check mark of an
  // unselected row. With this flag, applyState() alone decides whether it shows.
  _check->set_no_show_all(true);
  line->pack_start(*_check, Gtk::PACK_SHRINK);
  add(*line);
  // Children with windows of their own (the chip, the revealer of a
  // swipeable row) would take the pointer's presses and pass them to the
  // list instead of this row: the row's input window goes above them
  // (nothing inside the row is clickable by itself).
  set_above_child(true);
  setOnTap(std::move(onTap));
  applyTexts();
  applyState();
}

ServerRow::~ServerRow() = default;

// The new profile is stored even when the result is false: a change that does not alter the row's
// texts needs no repaint and is not reported as one.
bool ServerRow::setProfile(const Profile& profile) {
  if (profile == _profile) return false;
  _profile = profile;
  ServerRowTexts texts = serverRowTexts(profile);
  if (texts == _texts) return false;
  _texts = std::move(texts);
  applyTexts();
  return true;
}

bool ServerRow::setState(RowState state) {
  if (state == _state) return false;
  _state = state;
  applyState();
  return true;
}

// This reads the widget's own visible flag, so the answer holds while the row or its list is not
// on screen.
bool ServerRow::showsCheck() const {
  return _check->get_visible();
}

void ServerRow::applyTexts() {
  _title->set_text(_texts.title);
  _subtitle->set_text(_texts.subtitle);
  const auto& style = _subtitle->get_style_context();
  // Both colours are removed first, as the previous texts may have set either of them.
  style->remove_class("fg-text-muted");
  style->remove_class("fg-warning-text");
  style->add_class(_texts.subtitleWarning ? "fg-warning-text" : "fg-text-muted");
  // A different code gets a new chip in place of the old one. pack_start() appends after the check
  // mark, so the chip is moved back to position 0, and it is shown by hand because show_all() may
  // have run long ago.
  if (_chip->code() != _texts.code) {
    auto* parent = dynamic_cast<Gtk::Box*>(_chip->get_parent());
    auto* chip = Gtk::make_managed<CountryChip>(_texts.code, 40, _state.selected);
    parent->pack_start(*chip, Gtk::PACK_SHRINK);
    parent->reorder_child(*chip, 0);
    delete _chip;
    _chip = chip;
    _chip->show();
  }
  get_accessible()->set_name(_texts.title);
}

void ServerRow::applyState() {
  describe(*this, _state);
  swapClass(*_title, _state.selected ? "fg-text-primary" : "fg-accent-text",
            _state.selected ? "fg-accent-text" : "fg-text-primary");
  _ping->set(_state.latency, _state.probing);
  _check->set_visible(_state.selected);
}

// Calling this again replaces the handler and nothing else. The first call moves the row's line
// into a revealer, which settle() needs for the collapse.
void ServerRow::enableSwipe(std::function<void(ServerRow&)> onDismiss) {
  _onDismiss = std::move(onDismiss);
  add_events(Gdk::BUTTON1_MOTION_MASK);
  if (_revealer != nullptr) return;
  // Only a row that can be removed collapses; the others are spared the
  // revealer's windows (a long list builds rows as it scrolls).
  Gtk::Widget* line = get_child();
  // The container may hold the last reference to the line, and remove() gives it up. The extra
  // reference keeps the line alive until the revealer has taken it.
  line->reference();
  remove();
  _revealer = Gtk::make_managed<Gtk::Revealer>();
  _revealer->set_transition_type(Gtk::REVEALER_TRANSITION_TYPE_SLIDE_UP);
  // removeRow() waits the same 300 ms before it deletes a collapsing row, so the two times have to
  // change together.
  _revealer->set_transition_duration(300);
  _revealer->set_reveal_child(true);
  _revealer->add(*line);
  line->unreference();
  add(*_revealer);
}

// Ignored while an earlier question is open or the row is already collapsing, so the owner is
// asked once per slide. The row stays slid out until settle() is called.
void ServerRow::dismiss() {
  if (!_onDismiss || _asking || _collapsing) return;
  _asking = true;
  slideTo(-get_allocated_width(), [this] {
    // The local copy keeps the handler alive while it runs, even if the owner sets another one
    // from inside the call.
    auto onDismiss = _onDismiss;
    onDismiss(*this);
  });
}

// Answers without an open question are ignored. On true, the owner has to call this before
// setItems() drops the profile: removeRow() looks at collapsing() and deletes a row that is not
// collapsing at once, without the animation.
void ServerRow::settle(bool remove) {
  if (!_asking) return;
  _asking = false;
  if (!remove) {
    slideTo(0, [] {});
    return;
  }
  // Nothing resets this flag, so from here on the row takes no new swipe and no second dismiss().
  _collapsing = true;
  _revealer->set_reveal_child(false);
}

// The slide starts from the present offset, so a released swipe goes on from where the pointer
// left it. From -100 back to 0, t = 0.5 gives -50. `then` runs on the step where t reaches 1.
void ServerRow::slideTo(double offset, std::function<void()> then) {
  const double from = _offset;
  _slide.start(200ms, curves::easeOut, [this, from, offset, then = std::move(then)](double t) {
    _offset = from + (offset - from) * t;
    queue_draw();
    if (t >= 1) then();
  });
}

// Offsets are zero or negative, since a row slides only to the left; at rest it takes the plain
// path and the danger colour is not painted.
bool ServerRow::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  if (_offset >= 0) return KeyedRow::on_draw(cr);
  const int w = get_allocated_width();
  const int h = get_allocated_height();
  // What the swipe uncovers: the danger colour with a white bin at the end.
  setSource(cr, colors().danger);
  cr->rectangle(0, 0, w, h);
  cr->fill();
  constexpr double kIcon = 22;
  // In a row 400 px wide and 64 px high the bin starts at x = 354 and y = 21, which leaves 24 px
  // to the right edge.
  paintIcon(cr->cobj(), appIcon(IconRole::trash), appIcon(IconRole::trash).strokeWidth,
            w - 24 - kIcon, (h - kIcon) / 2, kIcon, Color{0xFFFFFFFF});
  // The translation moves the whole row, divider included, and restore() ends it so that it does
  // not affect later drawing.
  cr->save();
  cr->translate(_offset, 0);
  KeyedRow::on_draw(cr);
  cr->restore();
  return true;
}

bool ServerRow::on_button_press_event(GdkEventButton* event) {
  if (_onDismiss && event->type == GDK_BUTTON_PRESS && event->button == 3) {
    showMenu(event);
    return true;
  }
  // A press on a swipeable row may become a swipe or a tap, so the start is noted and the base
  // class still gets the event. Root coordinates measure the pointer's way across the screen,
  // independent of the row.
  if (_onDismiss && event->button == 1 && !_asking && !_collapsing) {
    _dragStart = event->x_root;
    _dragging = false;
  }
  return KeyedRow::on_button_press_event(event);
}

bool ServerRow::on_motion_notify_event(GdkEventMotion* event) {
  // No start is noted for a row that cannot be swiped, nor while it is asking or collapsing, so
  // the base class handles the motion.
  if (!_dragStart) return KeyedRow::on_motion_notify_event(event);
  const double dx = event->x_root - *_dragStart;
  // Exactly 8 px to the left is still a tap. Once the drag has begun it stays one until release,
  // even if the pointer comes back; the row then stops at offset 0 instead of moving right.
  if (!_dragging && dx < -kDragSlop) {
    _dragging = true;
    unset_state_flags(Gtk::STATE_FLAG_ACTIVE);
  }
  if (_dragging) {
    _offset = std::min(0.0, dx);
    queue_draw();
  }
  return true;
}

bool ServerRow::on_button_release_event(GdkEventButton* event) {
  // Read before the reset below, as it decides whether this release belongs to a tap or a swipe.
  // After a swipe the base class does not see the release, so the row is not tapped as well.
  const bool wasDragging = _dragging;
  _dragStart.reset();
  _dragging = false;
  if (!wasDragging) return KeyedRow::on_button_release_event(event);
  unset_state_flags(Gtk::STATE_FLAG_ACTIVE);
  const double width = get_allocated_width();
  // A row 400 px wide has to be more than 160 px out; at exactly 160 it springs back.
  if (-_offset > width * kDismissShare) {
    dismiss();
  } else {
    slideTo(0, [] {});
  }
  return true;
}

bool ServerRow::on_key_press_event(GdkEventKey* event) {
  if (_onDismiss) {
    switch (event->keyval) {
      case GDK_KEY_Delete:
      case GDK_KEY_KP_Delete:
      case GDK_KEY_BackSpace:
        dismiss();
        return true;
      case GDK_KEY_Menu:
        showMenu(nullptr);
        return true;
      case GDK_KEY_F10:
        // Shift+F10 is the usual key for a context menu; F10 without Shift goes on to the base
        // class.
        if ((event->state & GDK_SHIFT_MASK) != 0) {
          showMenu(nullptr);
          return true;
        }
        break;
      default:
        break;
    }
  }
  return KeyedRow::on_key_press_event(event);
}

void ServerRow::showMenu(GdkEventButton* event) {
  // Most rows are never asked for a menu, so it is made on first use and kept for the row's life,
  // with the label text of that moment.
  if (!_menu) {
    _menu = std::make_unique<Gtk::Menu>();
    auto* item = Gtk::make_managed<Gtk::MenuItem>(L10n::s().serversDelete);
    item->signal_activate().connect([this] { dismiss(); });
    _menu->append(*item);
    _menu->attach_to_widget(*this);
    _menu->show_all();
  }
  Gtk::Menu* menu = _menu.get();
  if (event != nullptr) {
    menu->popup_at_pointer(reinterpret_cast<GdkEvent*>(event));
  } else {
    // Opened from the keyboard there is no pointer position to use, so the menu's top right corner
    // is placed at the row's bottom right corner.
    menu->popup_at_widget(this, Gdk::GRAVITY_SOUTH_EAST, Gdk::GRAVITY_NORTH_EAST, nullptr);
  }
}

// --- HeadRow ---

HeadRow::HeadRow(std::string id, Gtk::Widget* leading, const std::string& title,
                 const std::string& subtitle, std::function<void()> onTap, bool chevron)
    : KeyedRow(std::move(id), subtitle.empty() ? 56 : 64, 70), _chevron(chevron && onTap) {
  if (!subtitle.empty()) get_style_context()->add_class("with-subtitle");
  auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
  line->set_margin_start(16);
  line->set_margin_end(16);
  if (leading != nullptr) {
    leading->set_valign(Gtk::ALIGN_CENTER);
    line->pack_start(*leading, Gtk::PACK_SHRINK);
  }
  auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  texts->set_valign(Gtk::ALIGN_CENTER);
  _title = oneLine(title, "t-body-large fg-text-primary");
  texts->pack_start(*_title, Gtk::PACK_SHRINK);
  if (!subtitle.empty()) {
    _subtitle = oneLine(subtitle, "t-caption fg-text-muted");
    texts->pack_start(*_subtitle, Gtk::PACK_SHRINK);
  }
  line->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
  _check = CheckMark();
  _check->set_valign(Gtk::ALIGN_CENTER);
  _check->set_no_show_all(true);
  line->pack_start(*_check, Gtk::PACK_SHRINK);
  // _chevron was set only if a tap handler was given too, so a row that leads nowhere does not
  // show one.
  if (_chevron) {
    line->pack_start(*Gtk::make_managed<AppIcon>(IconRole::chevronRight, 18, ColorRole::textMuted),
                     Gtk::PACK_SHRINK);
  }
  add(*line);
  // Without a handler the row is plain information: it does not react to taps and gets no
  // accessible name of its own here.
  if (onTap) {
    setOnTap(std::move(onTap));
    get_accessible()->set_name(title);
  }
}

void HeadRow::setActive(bool active) {
  if (active == _active) return;
  _active = active;
  // A head row has no latency, so its description is either the selected text or empty.
  describe(*this, RowState{.selected = active, .latency = {}, .probing = false});
  swapClass(*_title, active ? "fg-text-primary" : "fg-accent-text",
            active ? "fg-accent-text" : "fg-text-primary");
  _check->set_visible(active);
}

// --- CompactRow ---

CompactRow::CompactRow(std::string id, std::optional<std::string> code, std::string name,
                       RowState state, std::function<void()> onTap)
    : KeyedRow(std::move(id), 52, 16), _code(std::move(code)), _nameText(std::move(name)),
      _state(state) {
  auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
  line->set_margin_start(14);
  line->set_margin_end(14);
  _chip = Gtk::make_managed<CountryChip>(_code, 30, _state.selected);
  line->pack_start(*_chip, Gtk::PACK_SHRINK);
  _name = oneLine(_nameText, "t-body w-600 fg-text-primary");
  _name->set_valign(Gtk::ALIGN_CENTER);
  line->pack_start(*_name, Gtk::PACK_EXPAND_WIDGET);
  _selectedLabel = oneLine(L10n::s().serversSelected, "t-caption w-600 fg-accent-text");
  _selectedLabel->set_valign(Gtk::ALIGN_CENTER);
  // The selected label and the latency share the end of the line and exclude each other. Both opt
  // out of show_all(), which would otherwise show them together.
  _selectedLabel->set_no_show_all(true);
  line->pack_start(*_selectedLabel, Gtk::PACK_SHRINK);
  _ping = Gtk::make_managed<PingText>();
  _ping->set_no_show_all(true);
  line->pack_start(*_ping, Gtk::PACK_SHRINK);
  add(*line);
  setOnTap(std::move(onTap));
  get_accessible()->set_name(_nameText);
  applyState();
}

// The stored profile is empty until the first call, so that call gets past this test and is judged
// by the chip code and the name given to the constructor.
bool CompactRow::setProfile(const Profile& profile) {
  if (_profile == profile) return false;
  _profile = profile;
  const std::optional<std::string> code = compactChipCode(profile);
  const std::string name = displayNameFor(profile);
  if (code == _code && name == _nameText) return false;
  _nameText = name;
  _name->set_text(name);
  get_accessible()->set_name(name);
  if (code != _code) {
    _code = code;
    auto* parent = dynamic_cast<Gtk::Box*>(_chip->get_parent());
    // The new chip takes the current selection at once, because applyState() does not run after a
    // change of profile.
    auto* chip = Gtk::make_managed<CountryChip>(_code, 30, _state.selected);
    parent->pack_start(*chip, Gtk::PACK_SHRINK);
    parent->reorder_child(*chip, 0);
    delete _chip;
    _chip = chip;
    _chip->show();
  }
  return true;
}

bool CompactRow::setState(RowState state) {
  if (state == _state) return false;
  _state = state;
  applyState();
  return true;
}

bool CompactRow::showsSelected() const {
  return _selectedLabel->get_visible();
}

void CompactRow::applyState() {
  describe(*this, _state);
  swapClass(*_name, _state.selected ? "fg-text-primary" : "fg-accent-text",
            _state.selected ? "fg-accent-text" : "fg-text-primary");
  _chip->setSelected(_state.selected);
  _selectedLabel->set_visible(_state.selected);
  _ping->set(_state.latency, _state.probing);
  // The latency is kept up to date while hidden, so it is right when the selection moves to
  // another row.
  _ping->set_visible(!_state.selected);
}

// --- LazyRowList ---

LazyRowList::LazyRowList(int rowHeight, Factory factory, RowStats& stats)
    : Surface("app-list"), _rowHeight(rowHeight), _factory(std::move(factory)), _stats(stats) {
  _column.set_border_width(1);  // rows sit inside the list's border
  _column.pack_start(_headBox, Gtk::PACK_SHRINK);
  _column.pack_start(_bodyBox, Gtk::PACK_SHRINK);
  add(_column);
}

LazyRowList::~LazyRowList() {
  // Both connections call back into this list, and the scrolled window's adjustment can outlive
  // it.
  _scrolled.disconnect();
  _ahead.disconnect();
}

// The old head rows are deleted before the new ones are packed, so the vector must not contain a
// row that is already in the head. The dividers follow because the first server row needs one only
// below a head.
void LazyRowList::setHead(const std::vector<KeyedRow*>& rows) {
  for (KeyedRow* row : _head) delete row;
  _head = rows;
  for (KeyedRow* row : _head) {
    _headBox.pack_start(*row, Gtk::PACK_SHRINK);
    row->show_all();
  }
  refreshDividers();
}

void LazyRowList::setItems(std::vector<Profile> items) {
  // Removals only (what deleting a key or a shrinking subscription does)
  // keep every other row; any other change of ids builds the rows anew.
  size_t matched = 0;
  // Walks the old ids and ticks off the new ones in order. From A B C D to A C D all three match
  // and the rows stay; to A D C only two match, and with an added E one is left over, so both
  // rebuild.
  for (size_t i = 0; i < _items.size() && matched < items.size(); ++i) {
    if (_items[i].id == items[matched].id) ++matched;
  }
  const bool keep = matched == items.size() && !_chunks.empty();
  if (!keep) {
    _items = std::move(items);
    rebuild();
    return;
  }
  // When the sizes are equal too, the ids are the same in the same order, and the chunks' ranges
  // still fit.
  if (items.size() != _items.size()) {
    std::unordered_set<std::string> alive;
    for (const Profile& p : items) alive.insert(p.id);
    size_t next = 0;
    // The ranges still index the old _items here, so each is read before it is rewritten, and
    // _items is replaced after the loop. Of 16 rows in two chunks, removing index 3 leaves 0 to 6
    // in the first and 7 to 14 in the second. A chunk may end up with no rows but stays in the
    // list.
    for (Chunk& chunk : _chunks) {
      size_t count = 0;
      for (size_t i = chunk.first; i < chunk.first + chunk.count; ++i) {
        if (alive.count(_items[i].id) != 0) {
          ++count;
        } else if (chunk.built) {
          removeRow(_items[i].id);
        }
      }
      chunk.first = next;
      chunk.count = count;
      next += count;
      if (!chunk.built) chunk.box->set_size_request(-1, int(count) * _rowHeight);
    }
    // The old allocations no longer match the new ranges; until the next allocation viewport()
    // answers null and checks do nothing.
    _laidOut = false;
    queue_resize();  // the next allocation tells where the chunks went
  }
  _items = std::move(items);
  refreshDividers();
}

void LazyRowList::rebuild() {
  for (auto& [id, row] : _built) {
    (void)id;
    delete row;
  }
  _built.clear();
  _leaving.clear();  // their chunks take them along
  for (Chunk& chunk : _chunks) delete chunk.box;
  _chunks.clear();
  _laidOut = false;
  queue_resize();
  // Twenty profiles give chunks of 8, 8 and 4; with rows 64 px high their placeholders take 512,
  // 512 and 256 px. The list thus has its full height before a single row exists.
  for (size_t first = 0; first < _items.size(); first += kChunkRows) {
    const size_t count = std::min(kChunkRows, _items.size() - first);
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
    box->set_size_request(-1, int(count) * _rowHeight);
    _bodyBox.pack_start(*box, Gtk::PACK_SHRINK);
    box->show();
    _chunks.push_back(Chunk{box, first, count});
  }
  refreshDividers();
  scheduleCheck();
}

void LazyRowList::buildChunk(Chunk& chunk) {
  if (chunk.built) return;
  chunk.built = true;
  // From now on the rows give the height, so a collapsing row can really shrink the chunk.
  chunk.box->set_size_request(-1, -1);
  for (size_t i = chunk.first; i < chunk.first + chunk.count; ++i) {
    KeyedRow* row = _factory(_items[i]);
    ++_stats.built;
    chunk.box->pack_start(*row, Gtk::PACK_SHRINK);
    row->setDivider(i > 0 || !_head.empty());
    row->show_all();
    // There is one entry per id, so the profiles in a list need distinct ids for rowFor() and the
    // removals to find the right row.
    _built[_items[i].id] = row;
  }
}

void LazyRowList::dropChunk(Chunk& chunk) {
  if (!chunk.built) return;
  chunk.built = false;
  for (size_t i = chunk.first; i < chunk.first + chunk.count; ++i) {
    auto it = _built.find(_items[i].id);
    if (it == _built.end()) continue;
    delete it->second;
    _built.erase(it);
  }
  // A row still collapsing after its removal goes with its chunk.
  for (Gtk::Widget* rest : chunk.box->get_children()) {
    // The entry goes before its row, because the callback stored with it holds the same pointer
    // and would delete the row again.
    std::erase_if(_leaving, [rest](const auto& entry) { return entry.first == rest; });
    delete rest;
  }
  // The placeholder takes the height of the rows it replaces, so the content below does not jump.
  chunk.box->set_size_request(-1, int(chunk.count) * _rowHeight);
}

// Deleting a chunk with the focused widget inside would lose the user's keyboard position, so
// checkVisible() spares it at any distance.
bool LazyRowList::holdsFocus(const Chunk& chunk) const {
  const auto* window = dynamic_cast<const Gtk::Window*>(get_toplevel());
  const Gtk::Widget* focus = window != nullptr ? window->get_focus() : nullptr;
  return focus != nullptr && focus->is_ancestor(*chunk.box);
}

// Works in whole chunks, and chunks that were already built count too. Asking for 10 rows builds
// two chunks of 8, and the result is capped at 10.
size_t LazyRowList::buildEagerly(size_t rows) {
  size_t made = 0;
  for (Chunk& chunk : _chunks) {
    if (made >= rows) break;
    if (!chunk.built) buildChunk(chunk);
    made += chunk.count;
  }
  return std::min(made, rows);
}

void LazyRowList::buildAll() {
  _keepAll = true;
  for (Chunk& chunk : _chunks) buildChunk(chunk);
}

// The loops run over _chunks and _items themselves, so `visit` must not call setItems(). Rows that
// are still collapsing are no longer in _built and are skipped.
void LazyRowList::forEachBuilt(const std::function<void(KeyedRow&, const Profile&)>& visit) {
  for (const Chunk& chunk : _chunks) {
    if (!chunk.built) continue;
    for (size_t i = chunk.first; i < chunk.first + chunk.count; ++i) {
      auto it = _built.find(_items[i].id);
      if (it != _built.end()) visit(*it->second, _items[i]);
    }
  }
}

KeyedRow* LazyRowList::rowFor(const std::string& id) const {
  auto it = _built.find(id);
  return it == _built.end() ? nullptr : it->second;
}

void LazyRowList::removeRow(const std::string& id) {
  auto it = _built.find(id);
  if (it == _built.end()) return;
  KeyedRow* row = it->second;
  // Forgotten first, so lookups and updates stop seeing the row even while it is still collapsing
  // on screen.
  _built.erase(it);
  auto* server = dynamic_cast<ServerRow*>(row);
  if (server == nullptr || !server->collapsing()) {
    delete row;
    return;
  }
  // A swiped-away row finishes collapsing before it goes.
  _leaving.emplace_back(row, Timer());
  _leaving.back().second = Scheduler::current().after(300ms, [this, row] {
    std::erase_if(_leaving, [row](const auto& entry) { return entry.first == row; });
    delete row;
  });
}

void LazyRowList::refreshDividers() {
  // A divider above every row but the list's very first.
  for (size_t i = 0; i < _head.size(); ++i) _head[i]->setDivider(i > 0);
  forEachBuilt([&](KeyedRow& row, const Profile& p) {
    // forEachBuilt() passes references into _items, so comparing addresses is enough to recognise
    // the first profile.
    row.setDivider(!_head.empty() || &p != &_items.front());
  });
}

void LazyRowList::on_map() {
  Surface::on_map();
  // Looked up at each mapping, as the list may have been put under another scrolled window in the
  // meantime.
  watchScroller();
  scheduleCheck();
}

void LazyRowList::on_unmap() {
  _scrolled.disconnect();
  _ahead.disconnect();
  Surface::on_unmap();
}

void LazyRowList::on_size_allocate(Gtk::Allocation& allocation) {
  Surface::on_size_allocate(allocation);
  // Chunk positions can be trusted from here on. Building or dropping chunks can change the layout
  // and lead back here, which checks again with the new positions.
  _laidOut = true;
  scheduleCheck();
}

void LazyRowList::watchScroller() {
  _scrolled.disconnect();
  for (Gtk::Widget* w = get_parent(); w != nullptr; w = w->get_parent()) {
    if (auto* scroller = dynamic_cast<Gtk::ScrolledWindow*>(w)) {
      _scrolled = scroller->get_vadjustment()->signal_value_changed().connect(
          [this] { scheduleCheck(); });
      return;
    }
  }
}

void LazyRowList::scheduleCheck() {
  // A check that is already waiting will read the latest positions when it runs, so a burst of
  // scroll signals costs one pass.
  if (_chunks.empty() || _check.pending()) return;
  _check = post([this] { checkVisible(); });
}

// The visible part: the nearest scrolled window, else the whole window;
// null while it or the chunks are not laid out (a chunk's place is its
// allocation; the next allocation asks again).
Gtk::Widget* LazyRowList::viewport() const {
  if (!get_mapped() || !_laidOut) return nullptr;
  const Gtk::Widget* found = get_toplevel();
  for (const Gtk::Widget* w = get_parent(); w != nullptr; w = w->get_parent()) {
    if (dynamic_cast<const Gtk::ScrolledWindow*>(w) != nullptr) {
      found = w;
      break;
    }
  }
  // GTK reports a height of 1 for a widget that has not been allocated yet.
  if (found == nullptr || found->get_allocated_height() <= 1) return nullptr;
  return const_cast<Gtk::Widget*>(found);
}

// Where the rows begin in the visible part's coordinates; false when that
// cannot be told.
bool LazyRowList::bodyTop(Gtk::Widget& viewport, double& top) {
  int x = 0, y = 0;
  if (!_bodyBox.translate_coordinates(viewport, 0, 0, x, y)) return false;
  top = y;
  return true;
}

// How far a chunk lies outside the visible part, in pixels (0 when any of
// it shows). The chunks have no windows of their own, so their allocations
// share the body's origin.
double LazyRowList::distanceOf(const Chunk& chunk, double bodyTop, double height) const {
  // With a viewport 600 px high and the body's top at -1000, a chunk of 8 rows of 64 px at offset
  // 1024 spans 24 to 536 and gives 0. One at offset 0 ends at -488 and gives 488; one at 2048
  // starts at 1048 and gives 448.
  const double top = bodyTop + chunk.box->get_allocation().get_y() - _bodyBox.get_allocation().get_y();
  const double bottom = top + double(chunk.count) * _rowHeight;
  if (bottom < 0) return -bottom;
  return std::max(0.0, top - height);
}

// Before the frame: the rows that show are built and the far ones let go.
// The rows just outside follow when the loop is idle, so a fast scroll pays
// only for what it shows.
void LazyRowList::checkVisible() {
  Gtk::Widget* view = viewport();
  if (view == nullptr) return;
  const double height = view->get_allocated_height();
  double top = 0;
  if (!bodyTop(*view, top)) return;
  bool ahead = false;
  for (Chunk& chunk : _chunks) {
    const double distance = distanceOf(chunk, top, height);
    if (!chunk.built) {
      if (distance == 0) {
        buildChunk(chunk);
      } else {
        ahead = ahead || distance <= height * kLookAhead;
      }
    } else if (!_keepAll && distance > height * kKeepAround && !holdsFocus(chunk)) {
      dropChunk(chunk);
    }
  }
  // One idle handler serves all nearby chunks. It disconnects itself by returning false, after
  // which a later check can start a new one.
  if (ahead && !_ahead.connected()) {
    _ahead = Glib::signal_idle().connect([this] { return buildAhead(); },
                                         Glib::PRIORITY_DEFAULT_IDLE);
  }
}

// One chunk near the visible part per idle turn, the nearest first; false
// once none is left.
bool LazyRowList::buildAhead() {
  Gtk::Widget* view = viewport();
  double top = 0;
  if (view == nullptr || !bodyTop(*view, top)) return false;
  const double height = view->get_allocated_height();
  Chunk* nearest = nullptr;
  // Starting at the limit rules out chunks more than one viewport height away, and each closer one
  // then lowers the bar.
  double best = height * kLookAhead;
  for (Chunk& chunk : _chunks) {
    if (chunk.built) continue;
    const double distance = distanceOf(chunk, top, height);
    if (distance <= best) {
      nearest = &chunk;
      best = distance;
    }
  }
  if (nearest == nullptr) return false;
  buildChunk(*nearest);
  return true;
}

}  // namespace zelk::ui
