#pragma once
// The rows of the server lists and the list that holds them.
//
// A list may hold thousands of servers, so rows are keyed by profile id and
// changed in place: a latency result or a new selection touches only the
// rows whose inputs changed. Rows are built in chunks, only when they come
// near the visible part of the nearest scrolled window, and let go again
// once they are far from it, so the number of live rows follows the height
// of the window, not the length of the list (GTK lays out every live row on
// each change). A chunk without rows is a placeholder of the same height.
// Owners push the whole state with setItems() and setState() on every
// change and the list works out what differs; a row built again later
// starts from the state of the moment.
#include <gtkmm/box.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/async/loop.hpp"
#include "core/async/scheduler.hpp"
#include "core/async/task.hpp"
#include "core/features/profiles/profile.hpp"
#include "core/features/servers/server_texts.hpp"
#include "ui/components/surface.hpp"
#include "ui/theme/animation.hpp"

namespace Gtk {
class Label;
class Menu;
class Revealer;
}  // namespace Gtk

namespace zelk {
class AppState;
class TaskScope;
}  // namespace zelk

namespace zelk::ui {

class AppScope;
class CountryChip;
class PingText;
class AppIcon;

// What a row shows besides its profile's texts.
struct RowState {
  bool selected = false;
  std::optional<int> latency;
  bool probing = false;
  bool operator==(const RowState&) const = default;
};

// A server's latency and probing state from the app state.
RowState rowStateOf(const AppState& state, const std::string& id, bool selected);

// Where picks, probes and dialogs' answers run: the overlay host's scope
// (they outlive the screen that started them), else `fallback`.
TaskScope& workScopeOf(Gtk::Widget& widget, TaskScope& fallback);

// The browser sign-in, for callers that need not know how it ended (its
// message is shown by the flow itself).
Task<void> signInQuietly(Gtk::Widget& context, AppScope& scope);

// How many times rows were built and changed; benchmarks and tests read it
// to see that one change touched one row.
struct RowStats {
  size_t built = 0;    // row widgets made
  size_t updated = 0;  // rows whose texts or state were changed in place
};

// The base of every row in a server list: a tappable surface of a fixed
// height that draws the divider above itself (indented) when asked.
class KeyedRow : public Surface {
 public:
  KeyedRow(std::string id, int height, int dividerIndent);
  const std::string& id() const { return _id; }
  void setDivider(bool divider);
  bool divider() const { return _divider; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  std::string _id;
  int _dividerIndent;
  bool _divider = false;
};

// A server of the servers tab: chip, name over protocol (and expiry), latency
// and the check mark when selected. Individual keys can be swiped left, or
// deleted with the Delete key or the context menu; `onDismiss` then decides.
class ServerRow : public KeyedRow {
 public:
  ServerRow(const Profile& profile, RowState state, std::function<void()> onTap);
  ~ServerRow() override;

  // False when nothing changed.
  bool setProfile(const Profile& profile);
  bool setState(RowState state);
  const RowState& state() const { return _state; }
  const ServerRowTexts& texts() const { return _texts; }
  Gtk::Label& titleLabel() { return *_title; }
  Gtk::Label& subtitleLabel() { return *_subtitle; }
  PingText& ping() { return *_ping; }
  bool showsCheck() const;

  // Swipe to delete. `onDismiss` is asked once the row has slid out; it
  // answers through settle(): true collapses the row, false springs it back.
  void enableSwipe(std::function<void(ServerRow&)> onDismiss);
  // The keyboard and menu way: slides the row out and asks as a swipe does.
  void dismiss();
  void settle(bool remove);
  bool collapsing() const { return _collapsing; }
  double swipeOffset() const { return _offset; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  bool on_button_press_event(GdkEventButton* event) override;
  bool on_motion_notify_event(GdkEventMotion* event) override;
  bool on_button_release_event(GdkEventButton* event) override;
  bool on_key_press_event(GdkEventKey* event) override;

 private:
  void applyTexts();
  void applyState();
  void slideTo(double offset, std::function<void()> then);
  void showMenu(GdkEventButton* event);

  Profile _profile;
  ServerRowTexts _texts;
  RowState _state;
  Gtk::Revealer* _revealer = nullptr;  // swipeable rows only
  CountryChip* _chip;
  Gtk::Label* _title;
  Gtk::Label* _subtitle;
  PingText* _ping;
  Gtk::Widget* _check;

  std::function<void(ServerRow&)> _onDismiss;
  std::unique_ptr<Gtk::Menu> _menu;
  double _offset = 0;
  std::optional<double> _dragStart;
  bool _dragging = false;
  bool _asking = false;
  bool _collapsing = false;
  Animation _slide;
};

// A fixed row at the top of a group (Country, Auto) or its only row when it
// has no servers: leading widget, title over subtitle, then the check mark
// when active, or a chevron.
class HeadRow : public KeyedRow {
 public:
  HeadRow(std::string id, Gtk::Widget* leading, const std::string& title,
          const std::string& subtitle, std::function<void()> onTap, bool chevron = false);
  void setActive(bool active);
  bool active() const { return _active; }
  Gtk::Label& titleLabel() { return *_title; }
  Gtk::Label* subtitleLabel() { return _subtitle; }
  bool hasChevron() const { return _chevron; }

 private:
  Gtk::Label* _title;
  Gtk::Label* _subtitle = nullptr;
  Gtk::Widget* _check;
  bool _active = false;
  bool _chevron;
};

// A row of the desktop panel, 52 px: chip, name, then "selected" or the
// latency.
class CompactRow : public KeyedRow {
 public:
  CompactRow(std::string id, std::optional<std::string> code, std::string name, RowState state,
             std::function<void()> onTap);
  // Takes the chip and name of a server; false when nothing changed.
  bool setProfile(const Profile& profile);
  bool setState(RowState state);
  const RowState& state() const { return _state; }
  Gtk::Label& nameLabel() { return *_name; }
  PingText& ping() { return *_ping; }
  bool showsSelected() const;

 private:
  void applyState();

  std::optional<Profile> _profile;
  std::optional<std::string> _code;
  std::string _nameText;
  RowState _state;
  CountryChip* _chip;
  Gtk::Label* _name;
  Gtk::Label* _selectedLabel;
  PingText* _ping;
};

// The list card of one group: fixed head rows first (Country, Auto), then
// one row per profile, built near the visible part and keyed by id. The
// row that holds the keyboard focus is kept wherever it is.
class LazyRowList : public Surface {
 public:
  // Makes the row of items[index]; the list sets its divider.
  using Factory = std::function<KeyedRow*(const Profile& profile)>;

  LazyRowList(int rowHeight, Factory factory, RowStats& stats);
  ~LazyRowList() override;

  // The head rows (managed); replaces the old ones.
  void setHead(const std::vector<KeyedRow*>& rows);
  const std::vector<KeyedRow*>& head() const { return _head; }
  // The profiles in order. Same ids in the same order (or some removed):
  // rows stay (their owner then updates them through forEachBuilt);
  // otherwise the rows are made anew.
  void setItems(std::vector<Profile> items);
  const std::vector<Profile>& items() const { return _items; }
  // Builds the first rows at once, up to `rows` of them (what the first
  // frame shows); returns how many were built.
  size_t buildEagerly(size_t rows);
  // Every live row, in order.
  void forEachBuilt(const std::function<void(KeyedRow&, const Profile&)>& visit);
  // The live row of `id`, null when it is not built now.
  KeyedRow* rowFor(const std::string& id) const;
  size_t builtCount() const { return _built.size(); }
  // Builds every row and keeps them all from then on (tests that look at
  // all rows).
  void buildAll();

 protected:
  void on_map() override;
  void on_unmap() override;
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  struct Chunk {
    Gtk::Box* box;
    size_t first;
    size_t count;
    bool built = false;
  };
  void rebuild();
  void buildChunk(Chunk& chunk);
  void dropChunk(Chunk& chunk);
  bool holdsFocus(const Chunk& chunk) const;
  void removeRow(const std::string& id);
  void refreshDividers();
  void scheduleCheck();
  void checkVisible();
  bool buildAhead();
  Gtk::Widget* viewport() const;
  bool bodyTop(Gtk::Widget& viewport, double& top);
  double distanceOf(const Chunk& chunk, double bodyTop, double height) const;
  void watchScroller();

  int _rowHeight;
  Factory _factory;
  RowStats& _stats;
  Gtk::Box _column{Gtk::ORIENTATION_VERTICAL};
  Gtk::Box _headBox{Gtk::ORIENTATION_VERTICAL};
  Gtk::Box _bodyBox{Gtk::ORIENTATION_VERTICAL};
  std::vector<KeyedRow*> _head;
  std::vector<Profile> _items;
  std::vector<Chunk> _chunks;
  std::unordered_map<std::string, KeyedRow*> _built;
  std::vector<std::pair<KeyedRow*, Timer>> _leaving;
  PostHandle _check;
  sigc::connection _ahead;
  sigc::connection _scrolled;
  bool _keepAll = false;
  bool _laidOut = false;  // the chunks' allocations tell where they are
};

}  // namespace zelk::ui
