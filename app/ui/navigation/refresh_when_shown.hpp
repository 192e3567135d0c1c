#pragma once
// Applies a view's changes on a later turn of the loop while the view is
// shown, and only notes them while it is not: a burst of changes costs one
// pass, a tap's handler never sees its own row replaced under it, and a page
// that is not on screen catches up when it is mapped again.
#include <gtkmm/widget.h>

#include <functional>

#include "core/async/loop.hpp"

namespace zelk::ui {

class RefreshWhenShown {
 public:
  // `apply` brings the view up to date; the first pass is the caller's.
  RefreshWhenShown(Gtk::Widget& view, std::function<void()> apply)
      : _view(view), _apply(std::move(apply)) {
    _onMap = _view.signal_map().connect([this] {
      if (_stale) now();
    });
  }
  ~RefreshWhenShown() { _onMap.disconnect(); }
  RefreshWhenShown(const RefreshWhenShown&) = delete;
  RefreshWhenShown& operator=(const RefreshWhenShown&) = delete;

  // Something changed: apply on the next turn if shown, else when mapped.
  void schedule() {
    _stale = true;
    if (!_view.get_mapped() || _pending.pending()) return;
    _pending = post([this] { now(); });
  }
  // Applies at once (a pending pass is dropped).
  void now() {
    _pending.cancel();
    _stale = false;
    _apply();
  }

 private:
  Gtk::Widget& _view;
  std::function<void()> _apply;
  bool _stale = true;
  PostHandle _pending;
  sigc::connection _onMap;
};

}  // namespace zelk::ui
