/*
 * Shows the update state as widgets and turns presses into controller calls. Both classes follow
 * the same loop: the controller notifies, the listener posts one rebuild() for a later turn, and
 * rebuild() replaces the widgets using the texts chosen from the controller's current state. The
 * version row also starts a check, whose outcome opens the sheet or shows a snack bar.
 */
#include "ui/features/update/update_sheet.hpp"

#include <gtkmm/progressbar.h>
#include <gtkmm/scrolledwindow.h>

#include "core/controllers/update_controller.hpp"
#include "core/l10n/l10n.hpp"
#include "ui/components/app_button.hpp"
#include "ui/components/cards.hpp"
#include "ui/features/update/update_texts.hpp"
#include "ui/navigation/focus_keeper.hpp"
#include "ui/navigation/overlay_host.hpp"
#include "ui/navigation/sheet.hpp"
#include "ui/theme/focus_ring.hpp"
#include "ui/theme/icons.hpp"

namespace zelk::ui {
namespace {

constexpr int kNotesMaxHeight = 260;

Gtk::Label* wrapped(const std::string& text, const char* classes) {
  Gtk::Label* label = makeLabel(text, classes);
  label->set_line_wrap(true);
  label->set_xalign(0);
  return label;
}

}  // namespace

SharedResult<std::any> showUpdateSheet(Gtk::Widget& context, UpdateController& controller) {
  // Read once as the sheet opens, with missing info counting as not mandatory. The flag given to
  // the route is not updated later, while rebuild() decides about the "Later" button afresh each
  // time.
  const bool mandatory = controller.info() && controller.info()->mandatory;
  return showAppSheet(
      context,
      [&controller](ModalRoute& route) {
        return Gtk::make_managed<UpdateSheet>(controller, route);
      },
      !mandatory);
}

UpdateSheet::UpdateSheet(UpdateController& controller, ModalRoute& route)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), _controller(controller), _route(route) {
  // Rebuilt on a later turn, never inside a handler of the widgets it replaces.
  _listening = controller.addListener([this] {
    // While one rebuild is waiting, further notifications add none. It reads the controller when
    // it runs, so it still shows the latest state.
    if (!_pending.pending()) _pending = post([this] { rebuild(); });
  });
  rebuild();
}

void UpdateSheet::rebuild() {
  // Rebuilt at every step of a download: the focus stays on its action.
  FocusKeeper keeper(*this);
  // Deleting a child also takes it out of this box.
  for (Gtk::Widget* child : get_children()) delete child;
  const UpdateSheetTexts texts = updateSheetTexts(_controller);
  auto* body = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 14);
  if (texts.unsupported) body->pack_start(*wrapped(*texts.unsupported, "t-body fg-text-secondary"));
  if (texts.notes) {
    auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
    scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    // With the natural height passed on, short notes take only the room they need; longer ones
    // stop at kNotesMaxHeight and scroll.
    scroller->set_propagate_natural_height(true);
    scroller->set_max_content_height(kNotesMaxHeight);
    scroller->add(*wrapped(*texts.notes, "t-body fg-text-primary"));
    followFocus(*scroller);
    body->pack_start(*scroller, Gtk::PACK_SHRINK);
  }
  if (texts.progress) {
    auto* bar = Gtk::make_managed<Gtk::ProgressBar>();
    bar->get_style_context()->add_class("app-progress");
    bar->set_fraction(*texts.progress);
    body->pack_start(*bar, Gtk::PACK_SHRINK);
  }
  if (texts.permission) body->pack_start(*wrapped(*texts.permission, "t-body fg-text-secondary"));
  if (texts.failure) body->pack_start(*wrapped(*texts.failure, "t-body fg-danger-text"));

  // Capturing these local references by reference binds the handlers to the objects themselves, so
  // they stay valid after rebuild() returns, for as long as the controller and the route live.
  UpdateController& controller = _controller;
  ModalRoute& route = _route;
  _main = Gtk::make_managed<AppButton>(AppButtonProps{
      .label = texts.button,
      .onPressed = [&controller, &route] { route.scope().spawn(controller.update()); },
      .size = AppButtonSize::lg,
      .expand = true,
      .loading = texts.busy});
  body->pack_start(*_main, Gtk::PACK_SHRINK);
  // The old button was deleted with the other children, so the pointer is cleared first; for a
  // mandatory update laterButton() then returns null.
  _later = nullptr;
  if (!texts.mandatory) {
    _later = Gtk::make_managed<AppButton>(AppButtonProps{.label = L10n::s().updateLater,
                                                         .onPressed =
                                                             [&controller, &route] {
                                                               controller.dismiss();
                                                               route.close();
                                                             },
                                                         .variant = AppButtonVariant::plain,
                                                         .expand = true});
    body->pack_start(*_later, Gtk::PACK_SHRINK);
  }
  auto* sheet = Gtk::make_managed<AppSheet>(texts.title, texts.subtitle, *body, !texts.mandatory);
  pack_start(*sheet);
  show_all();
  // Must follow show_all(), because the keeper considers only visible controls.
  keeper.restore();
}

VersionRow::VersionRow(std::function<UpdateController*()> controller, ColorRole iconColor)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      _controller(std::move(controller)),
      _iconColor(iconColor) {
  rebuild();
}

void VersionRow::rebuild() {
  UpdateController* controller = _controller();
  // The provider may answer null at first and a controller later. Subscribing only when the answer
  // changes keeps ordinary rebuilds from registering again.
  if (controller != _watched) {
    _watched = controller;
    // Rebuilt on a later turn: a tap notifies while its handler still runs.
    _listening = controller ? controller->addListener([this] {
      if (!_pending.pending()) _pending = post([this] { rebuild(); });
    })
                            : ChangeNotifier::ListenerHandle();
  }
  // Null on the first pass, where delete does nothing; later it also takes the old row out of the
  // box.
  delete _row;
  const VersionRowTexts texts = versionRowTexts(controller);
  AppRowProps props{
      .title = texts.title,
      .subtitle = texts.subtitle.value_or(""),
      .leading = Gtk::make_managed<AppIcon>(appIcon(IconRole::refresh), 22, _iconColor)};
  if (texts.accent) props.subtitleColor = ColorRole::accentText;
  if (texts.tappable) props.onTap = [this] { tap(); };
  _row = Gtk::make_managed<AppRow>(std::move(props));
  pack_start(*_row);
  show_all();
}

// Callable from outside as well as from the row, so it repeats the test for a running check
// although rebuild() gives the row no tap handler in that phase. The provider is asked again
// rather than relying on _watched.
void VersionRow::tap() {
  UpdateController* controller = _controller();
  AppOverlayHost* host = AppOverlayHost::of(*this);
  if (controller == nullptr || host == nullptr || controller->phase() == UpdatePhase::checking) {
    return;
  }
  // The check belongs to the controller and must run to its end even when
  // the row goes; only what follows it needs the row.
  std::weak_ptr<int> alive = _alive;
  // The lambda captures nothing and takes all it needs as parameters: those live in the
  // coroutine's frame, while captures would belong to the temporary lambda, which is gone once
  // this statement ends.
  host->scope().spawn([](UpdateController& controller, AppOverlayHost& host, VersionRow& row,
                         std::weak_ptr<int> alive) -> Task<void> {
    co_await controller.check(true);
    // _alive is owned by the row alone, so the weak pointer expires with it. The row and the host
    // must not be touched before this test.
    if (alive.expired()) co_return;
    if (versionCheckOpensSheet(controller)) {
      showUpdateSheet(row, controller);
    } else {
      host.showSnackBar(versionCheckSnack(controller));
    }
  }(*controller, *host, *this, alive));
}

}  // namespace zelk::ui
