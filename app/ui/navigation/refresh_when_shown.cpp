/*
 * Merges schedule() calls into spaced passes and holds them back while the view is unmapped;
 * mapping a stale view runs one at once.
 */
#include "ui/navigation/refresh_when_shown.hpp"

namespace zelk::ui {

RefreshWhenShown::RefreshWhenShown(Gtk::Widget& view, std::function<void()> apply)
    : _view(view), _apply(std::move(apply)) {
  _onMap = _view.signal_map().connect([this] {
    if (_stale) now();
  });
}

RefreshWhenShown::~RefreshWhenShown() {
  _onMap.disconnect();
}

void RefreshWhenShown::schedule() {
  _stale = true;
  if (!_view.get_mapped() || _pending.pending() || _paced.active()) return;
  Scheduler& scheduler = Scheduler::current();
  const auto since = _last ? scheduler.monotonic() - *_last : std::chrono::microseconds(kGap);
  if (since >= kGap) {
    _pending = post([this] { now(); });
  } else {
    // With 40 ms since the last pass this waits 60 more; rounding up avoids firing short of kGap.
    _paced = scheduler.after(std::chrono::ceil<std::chrono::milliseconds>(kGap - since),
                             [this] { now(); });
  }
}

void RefreshWhenShown::now() {
  _pending.cancel();
  _paced.cancel();
  // Cleared before _apply(), so a change noted during the pass stays marked.
  _stale = false;
  _last = Scheduler::current().monotonic();
  _apply();
}

}  // namespace zelk::ui
