#pragma once
// Applies a view's changes on a later turn of the loop while the view is
// shown, and only notes them while it is not: a burst of changes costs one
// pass, a tap's handler never sees its own row replaced under it, and a page
// that is not on screen catches up when it is mapped again. Passes come at
// most once per kGap: a latency check of a thousand servers notifies once
// per answer, and every pass walks the whole list.
#include <gtkmm/widget.h>

#include <chrono>
#include <functional>
#include <optional>

#include "core/async/loop.hpp"
#include "core/async/scheduler.hpp"

namespace zelk::ui {

class RefreshWhenShown {
 public:
  static constexpr std::chrono::milliseconds kGap{100};

  // `apply` brings the view up to date; the first pass is the caller's.
  RefreshWhenShown(Gtk::Widget& view, std::function<void()> apply);
  ~RefreshWhenShown();
  RefreshWhenShown(const RefreshWhenShown&) = delete;
  RefreshWhenShown& operator=(const RefreshWhenShown&) = delete;

  // Something changed: apply on a later turn if shown (a lone change on the
  // next one), else when mapped.
  void schedule();
  // Applies at once (a pending pass is dropped).
  void now();

 private:
  Gtk::Widget& _view;
  std::function<void()> _apply;
  bool _stale = true;
  PostHandle _pending;
  Timer _paced;
  std::optional<std::chrono::microseconds> _last;
  sigc::connection _onMap;
};

}  // namespace zelk::ui
