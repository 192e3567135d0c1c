#pragma once
// The layer above both shells: modal sheets and dialogs over a scrim, and
// the snack bar. The root view wraps its content in one AppOverlayHost;
// anything inside finds it with AppOverlayHost::of(widget).
//
// While a modal is open, Tab and Shift+Tab go round inside it; when it
// closes, the focus returns to the control that had it when it opened.
//
// A modal is a ModalRoute: it owns the TaskScope of the work its content
// starts (closed when the modal closes) and hands out LifetimeTokens that
// such work checks after every await ("if the sheet was closed meanwhile,
// stop"). Closing completes the result the opener awaits.
#include <gtkmm/overlay.h>

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/async/scheduler.hpp"
#include "core/async/shared_result.hpp"
#include "core/async/task_scope.hpp"
#include "ui/navigation/weak_widget.hpp"

namespace Gtk {
class EventBox;
class Label;
}  // namespace Gtk

namespace zelk::ui {

class AppOverlayHost;

// Answers whether the modal that gave it out is still open.
class LifetimeToken {
 public:
  LifetimeToken() = default;
  explicit LifetimeToken(std::weak_ptr<void> alive) : _alive(std::move(alive)) {}
  bool wanted() const { return !_alive.expired(); }
  explicit operator bool() const { return wanted(); }

 private:
  std::weak_ptr<void> _alive;
};

class ModalRoute {
 public:
  enum class Kind { sheet, dialog };

  ModalRoute(AppOverlayHost& host, Kind kind, bool dismissible);
  ~ModalRoute();

  Kind kind() const { return _kind; }
  bool dismissible() const { return _dismissible; }
  bool open() const { return static_cast<bool>(_alive); }
  // Closes with `result` (empty = dismissed). Safe to call more than once.
  void close(std::any result = {});
  LifetimeToken token() const { return LifetimeToken(_alive); }
  TaskScope& scope() { return _scope; }
  SharedResult<std::any> result() const { return _completer.result(); }

  // The modal whose content holds `widget`, or null.
  static ModalRoute* of(Gtk::Widget& widget);

 private:
  friend class AppOverlayHost;
  AppOverlayHost& _host;
  Kind _kind;
  bool _dismissible;
  std::shared_ptr<int> _alive = std::make_shared<int>(0);
  TaskScope _scope;
  Completer<std::any> _completer;
  Gtk::EventBox* _scrim = nullptr;
  Gtk::Widget* _content = nullptr;
  double _drag = 0;  // how far a sheet is dragged down
  WeakWidget _opener;  // had the focus when the modal opened
  Glib::RefPtr<Glib::Object> _gesture;
};

class AppOverlayHost : public Gtk::Overlay {
 public:
  // content: the shells (managed).
  explicit AppOverlayHost(Gtk::Widget& content);
  ~AppOverlayHost() override;

  // Shows content (managed) as a modal. Sheets sit at the bottom, as high as
  // their content up to the full window; dialogs in the middle.
  ModalRoute& present(Gtk::Widget& content, ModalRoute::Kind kind, bool dismissible);
  // A tap on the scrim: closes the top modal when it is dismissible.
  void scrimTapped();
  // Closes the top modal with `result`; false when there is none.
  bool closeTop(std::any result = {});
  ModalRoute* top() const { return _modals.empty() ? nullptr : _modals.back().get(); }
  size_t modalCount() const { return _modals.size(); }

  // One snack bar at a time: a new one replaces the old; each goes after 4 s.
  void showSnackBar(const std::string& text, const std::string& actionLabel = {},
                    std::function<void()> onAction = {});
  void hideSnackBar();
  // The text of the snack bar shown, empty when none.
  std::string snackBarText() const;

  static AppOverlayHost* of(Gtk::Widget& widget);
  // Work that outlives a modal but not the host (the answers of dialogs).
  TaskScope& scope() { return _scope; }

 protected:
  bool on_key_press_event(GdkEventKey* event) override;
  bool on_focus(Gtk::DirectionType direction) override;

 private:
  friend class ModalRoute;
  void removeRoute(ModalRoute& route);
  bool place(Gtk::Widget* widget, Gdk::Rectangle& allocation);
  void attachDrag(ModalRoute& route);

  std::vector<std::unique_ptr<ModalRoute>> _modals;
  Gtk::Widget* _snackBar = nullptr;
  Gtk::Label* _snackText = nullptr;
  Timer _snackTimer;
  TaskScope _scope;  // answers of dialogs
};

// Opens a modal bottom sheet over everything. The builder makes the content
// (normally an AppSheet) for the route; the result completes when the sheet
// closes: the value it was closed with, or an empty any when dismissed.
// When not dismissible, neither the scrim nor a drag closes it.
SharedResult<std::any> showAppSheet(Gtk::Widget& context,
                                    const std::function<Gtk::Widget*(ModalRoute&)>& builder,
                                    bool dismissible = true);

struct ConfirmDialog {
  std::string title{};
  std::string text{};
  std::string cancelLabel{};
  std::string confirmLabel{};
  bool danger = false;  // the confirming button in dangerText
};

// Asks a yes/no question in a dialog; closing it otherwise answers no.
SharedResult<bool> showConfirmDialog(Gtk::Widget& context, ConfirmDialog dialog);

// Shows a snack bar for 4 s on the host around context.
void showSnackBar(Gtk::Widget& context, const std::string& text);

}  // namespace zelk::ui
