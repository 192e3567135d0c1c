/*
 * Lays modal routes and a snack bar over the wrapped content and computes their rectangles itself.
 * present() creates a route with a scrim and a content wrapper, and showAppSheet() and
 * showConfirmDialog() build on it. Scrim taps, Escape, sheet drags and dialog buttons end in
 * ModalRoute::close(), which completes the result and then has the host drop the widgets and
 * destroy the route. After close() a route pointer is therefore dead. The last entry of _modals is
 * the one that keys, focus and scrim taps act on.
 */
#include "ui/navigation/overlay_host.hpp"

#include <gdk/gdkkeysyms.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/gesturedrag.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

#include <algorithm>

#include "core/theme/tokens.hpp"
#include "core/utils/errors.hpp"
#include "ui/components/app_button.hpp"
#include "ui/components/cards.hpp"
#include "ui/components/focus_ring.hpp"
#include "ui/components/surface.hpp"

namespace zelk::ui {
namespace {

// The content wrapper carries its raw ModalRoute pointer under this key: present() sets it,
// removeRoute() clears it.
constexpr const char* kRouteKey = "zelk-modal-route";
constexpr int kSheetMaxWidth = 640;
constexpr int kDialogMaxWidth = 400;
constexpr int kSnackMaxWidth = 560;

// Forgets where the focus is below `top`, so that moving it again starts
// from the first (or last) control there.
void clearFocusChain(Gtk::Widget& top) {
  // GTK containers remember their focus child and continue from it, so each link from the focused
  // widget up to top is cleared. The ancestor check guarantees that the walk meets top before it
  // runs out of parents.
  auto* window = dynamic_cast<Gtk::Window*>(top.get_toplevel());
  if (window == nullptr) return;
  Gtk::Widget* focus = window->get_focus();
  if (focus == nullptr || !focus->is_ancestor(top)) return;
  for (Gtk::Widget* w = focus; w != &top; w = w->get_parent()) {
    gtk_container_set_focus_child(GTK_CONTAINER(w->get_parent()->gobj()), nullptr);
  }
  gtk_container_set_focus_child(GTK_CONTAINER(top.gobj()), nullptr);
  window->unset_focus();
}

// The pointer form of any_cast gives null for an empty any or another type, so a dismissed dialog
// answers false instead of throwing. The result is taken by value so that the coroutine holds its
// own handle while suspended.
Task<bool> answerOf(SharedResult<std::any> result) {
  const std::any answer = co_await result;
  const bool* yes = std::any_cast<bool>(&answer);
  co_return yes != nullptr&&* yes;
}

}  // namespace

// ---------------------------------------------------------------- ModalRoute

ModalRoute::ModalRoute(AppOverlayHost& host, Kind kind, bool dismissible)
    : _host(host), _kind(kind), _dismissible(dismissible) {}

// Covers routes destroyed together with their host, which never pass through close().
ModalRoute::~ModalRoute() {
  _scope.close();
}

void ModalRoute::close(std::any result) {
  if (!_alive) return;
  // Reset first: tokens expire before the scope closes and the result completes, and a nested
  // close() from either step returns at the guard.
  _alive.reset();
  _scope.close();
  _completer.complete(std::move(result));
  _host.removeRoute(*this);  // destroys this route: nothing may follow
}

// Finds the route only once the widget sits inside the wrapper. A sheet builder runs before that,
// which is why it is handed the route directly.
ModalRoute* ModalRoute::of(Gtk::Widget& widget) {
  for (Gtk::Widget* w = &widget; w != nullptr; w = w->get_parent()) {
    if (void* route = w->get_data(kRouteKey)) return static_cast<ModalRoute*>(route);
  }
  return nullptr;
}

// ------------------------------------------------------------ AppOverlayHost

AppOverlayHost::AppOverlayHost(Gtk::Widget& content) {
  add(content);
  // Connected ahead of the default handler: true from place() settles the rectangle, false leaves
  // the child to the overlay's own placement.
  signal_get_child_position().connect(
      [this](Gtk::Widget* widget, Gdk::Rectangle& allocation) { return place(widget, allocation); },
      false);
}

AppOverlayHost::~AppOverlayHost() {
  _scope.close();
  // The timer's callback captures this host, so it must not fire after the destructor.
  _snackTimer.cancel();
  // Routes go without touching widgets that are being destroyed with us.
  for (auto& route : _modals) route->_alive.reset();
}

AppOverlayHost* AppOverlayHost::of(Gtk::Widget& widget) {
  for (Gtk::Widget* w = &widget; w != nullptr; w = w->get_parent()) {
    if (auto* host = dynamic_cast<AppOverlayHost*>(w)) return host;
  }
  return nullptr;
}

ModalRoute& AppOverlayHost::present(Gtk::Widget& content, ModalRoute::Kind kind, bool dismissible) {
  auto owned = std::make_unique<ModalRoute>(*this, kind, dismissible);
  // The route lives on the heap, so this reference survives growth of _modals when another modal
  // opens on top.
  ModalRoute& route = *owned;
  // The opener has to be noted before child_focus() below moves the focus into the modal.
  if (auto* window = dynamic_cast<Gtk::Window*>(get_toplevel())) {
    if (Gtk::Widget* focus = window->get_focus()) route._opener = WeakWidget(*focus);
  }
  _modals.push_back(std::move(owned));

  auto* scrim = Gtk::make_managed<Surface>("app-scrim");
  scrim->setOnTap([this] { scrimTapped(); });
  scrim->set_can_focus(false);
  scrim->get_accessible()->set_role(Atk::ROLE_PANEL);
  route._scrim = scrim;
  // Added before the wrapper, so it lies under its own content but over any modal opened earlier.
  add_overlay(*scrim);
  scrim->show();

  // The wrapper takes the pointer input over the content, so taps on the
  // sheet never reach the scrim below.
  auto* wrapper = Gtk::make_managed<Gtk::EventBox>();
  wrapper->set_visible_window(false);
  wrapper->add(content);
  wrapper->set_data(kRouteKey, &route);
  route._content = wrapper;
  // place() offers a dialog up to 448 px; centred alignment lets it shrink to its natural size
  // within that, whereas a sheet fills its rectangle.
  if (kind == ModalRoute::Kind::dialog) {
    wrapper->set_halign(Gtk::ALIGN_CENTER);
    wrapper->set_valign(Gtk::ALIGN_CENTER);
  }
  add_overlay(*wrapper);
  wrapper->show_all();
  if (kind == ModalRoute::Kind::sheet && dismissible) attachDrag(route);
  wrapper->child_focus(Gtk::DIR_TAB_FORWARD);
  return route;
}

void AppOverlayHost::attachDrag(ModalRoute& route) {
  auto drag = Gtk::GestureDrag::create(*route._content);
  drag->set_propagation_phase(Gtk::PHASE_BUBBLE);
  ModalRoute* r = &route;
  // Upward drags count as 0, so a sheet never rises above its resting place. The resize makes
  // place() run again with the new offset.
  drag->signal_drag_update().connect([this, r](double, double dy) {
    r->_drag = std::max(0.0, dy);
    queue_resize();
  });
  drag->signal_drag_end().connect([this, r](double, double dy) {
    const double height = r->_content->get_allocated_height();
    // A quarter of the height closes the sheet, but 120 px is enough for tall ones: a 400 px sheet
    // closes beyond 100, an 800 px sheet beyond 120. Shorter drags snap back.
    if (dy > std::min(120.0, height * 0.25)) {
      // This destroys the route, so r must not be used afterwards.
      r->close();
      return;
    }
    r->_drag = 0;
    queue_resize();
  });
  // The widget does not own its gesture in GTK 3; without this reference it would end with the
  // function.
  route._gesture = drag;
}

void AppOverlayHost::scrimTapped() {
  if (auto* route = top(); route != nullptr && route->dismissible()) route->close();
}

// Ignores dismissible(), unlike scrimTapped(): this is the way for code to close any modal.
bool AppOverlayHost::closeTop(std::any result) {
  auto* route = top();
  if (route == nullptr) return false;
  route->close(std::move(result));
  return true;
}

void AppOverlayHost::removeRoute(ModalRoute& route) {
  auto it = std::find_if(_modals.begin(), _modals.end(),
                         [&route](const auto& owned) { return owned.get() == &route; });
  if (it == _modals.end()) return;
  // Taken out of the vector first, so top() below already names the next modal, while the local
  // owner keeps the route alive until the function ends.
  std::unique_ptr<ModalRoute> owned = std::move(*it);
  _modals.erase(it);
  if (owned->_content != nullptr) {
    owned->_content->set_data(kRouteKey, nullptr);
    Gtk::Container::remove(*owned->_content);
  }
  if (owned->_scrim != nullptr) Gtk::Container::remove(*owned->_scrim);
  // Back to where the user was, unless another modal is still open.
  Gtk::Widget* opener = owned->_opener.get();
  // With another modal open, the opener gets the focus only if it lies inside that modal, as when
  // a dialog was opened from a button in a sheet. An opener that is gone, hidden or insensitive is
  // skipped.
  if (opener != nullptr && owned->_opener.mounted() && opener->is_visible() &&
      opener->is_sensitive() && (top() == nullptr || opener->is_ancestor(*top()->_content))) {
    opener->grab_focus();
  }
}

bool AppOverlayHost::place(Gtk::Widget* widget, Gdk::Rectangle& allocation) {
  const int width = get_allocated_width();
  const int height = get_allocated_height();
  if (widget == _snackBar) {
    int minimum = 0, natural = 0;
    widget->get_preferred_width(minimum, natural);
    // The natural width, capped at 560 and at 16 px from each edge, but not below the minimum: a
    // natural 500 in a 400 px window becomes 368.
    const int w = std::max(minimum, std::min({natural, width - 32, kSnackMaxWidth}));
    int hMin = 0, hNat = 0;
    widget->get_preferred_height_for_width(w, hMin, hNat);
    allocation = Gdk::Rectangle((width - w) / 2, height - hNat - 24, w, hNat);
    return true;
  }
  for (const auto& route : _modals) {
    if (route->_content != widget) continue;
    // The extra 48 makes room for the 24 px margins that showConfirmDialog() puts on either side
    // of its box.
    const int maxWidth =
        route->kind() == ModalRoute::Kind::sheet ? kSheetMaxWidth : kDialogMaxWidth + 48;
    const int w = std::min(width, maxWidth);
    int hMin = 0, hNat = 0;
    widget->get_preferred_height_for_width(w, hMin, hNat);
    const int h = std::min(std::max(hMin, hNat), height);
    if (route->kind() == ModalRoute::Kind::sheet) {
      // The drag offset pushes the sheet past the bottom edge: 300 px high in an 800 px window, it
      // rests at y 500 and sits at 550 after a 50 px drag.
      allocation = Gdk::Rectangle((width - w) / 2, height - h + int(route->_drag), w, h);
    } else {
      allocation = Gdk::Rectangle((width - w) / 2, (height - h) / 2, w, h);
    }
    return true;
  }
  return false;
}

bool AppOverlayHost::on_key_press_event(GdkEventKey* event) {
  // Escape is consumed even when the modal is not dismissible, so it does not go on to the default
  // handling.
  if (event->keyval == GDK_KEY_Escape && top() != nullptr) {
    scrimTapped();
    return true;
  }
  return Gtk::Overlay::on_key_press_event(event);
}

bool AppOverlayHost::on_focus(Gtk::DirectionType direction) {
  ModalRoute* route = top();
  if (route == nullptr || route->_content == nullptr) return Gtk::Overlay::on_focus(direction);
  // Nothing behind a modal takes the focus: at its last control the focus
  // goes round to its first.
  Gtk::Widget& content = *route->_content;
  // False means that no control is left in this direction; the second try then starts from the
  // near end again.
  if (content.child_focus(direction)) return true;
  clearFocusChain(content);
  return content.child_focus(direction);
}

void AppOverlayHost::showSnackBar(const std::string& text, const std::string& actionLabel,
                                  std::function<void()> onAction) {
  // Also cancels the old timer, which would otherwise take the new bar away early.
  hideSnackBar();
  auto* bar = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
  addClasses(*bar, "snack-bar");
  _snackText = makeLabel(text, "t-body-small");
  _snackText->set_line_wrap(true);
  _snackText->set_margin_start(16);
  _snackText->set_margin_top(14);
  _snackText->set_margin_bottom(14);
  bar->set_size_request(std::min(320, get_allocated_width() - 32), -1);
  bar->pack_start(*_snackText, Gtk::PACK_EXPAND_WIDGET);
  if (!actionLabel.empty()) {
    auto* action = Gtk::make_managed<Gtk::Button>(actionLabel);
    addClasses(*action, "snack-action app-transparent t-body-small w-600");
    action->signal_clicked().connect([this, onAction] {
      // An empty function would throw when called; without an action the button just hides the
      // bar.
      if (onAction) onAction();
      hideSnackBar();
    });
    auto* ring = Gtk::make_managed<FocusRing>(*action, FocusRing::Style{8, false, 2, 3});
    ring->set_margin_end(8);
    ring->set_valign(Gtk::ALIGN_CENTER);
    bar->pack_start(*ring, Gtk::PACK_SHRINK);
  } else {
    _snackText->set_margin_end(16);
  }
  // place() recognises the bar by this pointer, so it has to be set before the bar is laid out.
  _snackBar = bar;
  add_overlay(*bar);
  set_overlay_pass_through(*bar, false);
  bar->show_all();
  _snackTimer = Scheduler::current().after(std::chrono::milliseconds(AppMetrics::kSnackBarMs),
                                           [this] { hideSnackBar(); });
}

void AppOverlayHost::hideSnackBar() {
  _snackTimer.cancel();
  if (_snackBar == nullptr) return;
  // Both pointers are cleared before the removal, so nothing running during it finds a bar that is
  // on its way out.
  Gtk::Widget* bar = std::exchange(_snackBar, nullptr);
  _snackText = nullptr;
  Gtk::Container::remove(*bar);
}

std::string AppOverlayHost::snackBarText() const {
  return _snackText != nullptr ? std::string(_snackText->get_text()) : std::string();
}

// ------------------------------------------------------------ free functions

SharedResult<std::any> showAppSheet(Gtk::Widget& context,
                                    const std::function<Gtk::Widget*(ModalRoute&)>& builder,
                                    bool dismissible) {
  auto* host = AppOverlayHost::of(context);
  if (host == nullptr) throw StateError("No overlay host around the widget");
  // present() needs a widget before the builder can be given a route, so an empty box stands in.
  auto* placeholder = Gtk::make_managed<Gtk::Box>();
  ModalRoute& route = host->present(*placeholder, ModalRoute::Kind::sheet, dismissible);
  auto result = route.result();
  // The content is built for its route, then takes the placeholder's place.
  Gtk::Widget* content = builder(route);
  if (route.open()) {
    auto* wrapper = static_cast<Gtk::EventBox*>(placeholder->get_parent());
    // An EventBox holds a single child, so the placeholder must go before the content is added.
    wrapper->remove();
    wrapper->add(*content);
    wrapper->show_all();
    // The attempt in present() found only the empty placeholder.
    wrapper->child_focus(Gtk::DIR_TAB_FORWARD);
  }
  return result;
}

SharedResult<bool> showConfirmDialog(Gtk::Widget& context, ConfirmDialog dialog) {
  auto* host = AppOverlayHost::of(context);
  if (host == nullptr) throw StateError("No overlay host around the widget");
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
  addClasses(*box, "app-dialog");
  box->set_border_width(24);
  box->set_margin_start(24);
  box->set_margin_end(24);
  auto* title = makeLabel(dialog.title, "t-headline fg-text-primary");
  title->set_line_wrap(true);
  box->pack_start(*title, Gtk::PACK_SHRINK);
  if (!dialog.text.empty()) {
    auto* text = makeLabel(dialog.text, "t-body app-dialog-content");
    text->set_line_wrap(true);
    text->set_max_width_chars(40);
    box->pack_start(*text, Gtk::PACK_SHRINK);
  }
  auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  buttons->set_halign(Gtk::ALIGN_END);
  buttons->set_margin_top(8);
  box->pack_start(*buttons, Gtk::PACK_SHRINK);

  // Presented before the buttons exist, because their handlers need the route. They are added
  // after the show_all() in present() and so need their own below.
  ModalRoute& route = host->present(*box, ModalRoute::Kind::dialog, true);
  ModalRoute* r = &route;
  buttons->pack_start(
      *Gtk::make_managed<AppButton>(AppButtonProps{.label = dialog.cancelLabel,
                                                   .onPressed = [r] { r->close(false); },
                                                   .variant = AppButtonVariant::plain}),
      Gtk::PACK_SHRINK);
  buttons->pack_start(
      *Gtk::make_managed<AppButton>(AppButtonProps{
          .label = dialog.confirmLabel,
          .onPressed = [r] { r->close(true); },
          .variant = dialog.danger ? AppButtonVariant::danger : AppButtonVariant::plain}),
      Gtk::PACK_SHRINK);
  buttons->show_all();
  // Runs in the host's scope: the route's own scope closes before the result completes, which
  // would be too early for the answer.
  return SharedResult<bool>(host->scope(), answerOf(route.result()));
}

// Without a host this does nothing, whereas the sheet and dialog functions throw.
void showSnackBar(Gtk::Widget& context, const std::string& text) {
  if (auto* host = AppOverlayHost::of(context)) host->showSnackBar(text);
}

}  // namespace zelk::ui
