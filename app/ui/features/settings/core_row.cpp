/*
 * Builds the Core row and the sheet it opens, both as views that are thrown away and rebuilt from
 * a texts struct. Each shows at once whether the core is present, then spawns a coroutine that
 * reads the version and rebuilds when it is back. Both also listen to the one CoreUpdateController
 * held by the scope and answer its changes with a posted task, so a burst of notifications leads
 * to one pending task. The coroutines run on the scope's work and hold only a weak handle to the
 * widget, which may be gone when they resume.
 */
#include "ui/features/settings/core_row.hpp"

#include <gtkmm/label.h>
#include <gtkmm/progressbar.h>

#include "core/controllers/core_update_controller.hpp"
#include "core/l10n/l10n.hpp"
#include "core/state/app_state.hpp"
#include "ui/app_scope.hpp"
#include "ui/components/app_button.hpp"
#include "ui/components/cards.hpp"
#include "ui/navigation/overlay_host.hpp"
#include "ui/navigation/sheet.hpp"
#include "ui/theme/icons.hpp"

namespace zelk::ui {
namespace {

Gtk::Label* wrapped(const std::string& text, const char* classes) {
  Gtk::Label* label = makeLabel(text, classes);
  label->set_line_wrap(true);
  label->set_xalign(0);
  return label;
}

}  // namespace

CoreUpdateController& coreUpdatesOf(AppScope& scope) {
  if (!scope.coreUpdates) {
    AppState& state = scope.state;
    // The connected hook counts every status but disconnected, so a connection still being made
    // counts too. It captures the state by reference, so the scope's state has to outlive the
    // controller.
    CoreUpdateHooks hooks{
        .readVersion = readCoreVersion,
        .connected = [&state] { return state.status() != ConnectionStatus::disconnected; },
        .machine = {}};
    scope.coreUpdates =
        std::make_shared<CoreUpdateController>(CoreFiles::userCoreDir(), std::move(hooks));
  }
  return *scope.coreUpdates;
}

// Without a core nothing is run and the version stays empty. An empty version next to present =
// true means that the core gave no usable answer.
Task<CoreInstalled> readInstalledCore() {
  CoreInstalled installed{.present = CoreFiles::present(), .version = std::nullopt};
  if (installed.present) installed.version = co_await readCoreVersion(CoreFiles::executablePath());
  co_return installed;
}

void openCoreSheet(Gtk::Widget& anchor, AppScope& scope, PrivilegedTools tools) {
  if (AppOverlayHost::of(anchor) == nullptr) return;
  // The builder keeps the scope by reference but copies the tools, since the anchor that passed
  // them may be rebuilt while the sheet is open.
  showAppSheet(anchor, [&scope, tools](ModalRoute& route) -> Gtk::Widget* {
    return Gtk::make_managed<CoreSheet>(scope, route, tools);
  });
}

// ----------------------------------------------------------------------- row

CoreRow::CoreRow(AppScope& scope, ColorRole iconColor, PrivilegedTools tools)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      _scope(scope),
      _iconColor(iconColor),
      _tools(std::move(tools)) {
  // Presence alone is enough for a first row. The version is still empty here and comes with
  // reread().
  _installed.present = CoreFiles::present();
  // A finished update put a new core in place: read it again.
  _updates = coreUpdatesOf(scope).addListener([this] {
    // Notifications during an update are ignored. The one that finds the controller idle posts a
    // reread, unless one is already waiting.
    if (!coreUpdatesOf(_scope).busy() && !_pending.pending()) _pending = post([this] { reread(); });
  });
  rebuild();
  reread();
}

// Clearing the shared pointer tells a readInto() that resumes later that its row is gone.
CoreRow::~CoreRow() {
  *_self = nullptr;
}

void CoreRow::reread() {
  _scope.work.spawn(readInto(_self));
}

// Static, with a weak handle instead of this, because the row can be destroyed during the
// co_await. No member may be touched before the check that follows it.
Task<void> CoreRow::readInto(std::weak_ptr<CoreRow*> self) {
  const CoreInstalled installed = co_await readInstalledCore();
  const auto alive = self.lock();
  if (!alive || *alive == nullptr) co_return;
  CoreRow& row = **alive;
  // An unchanged answer keeps the present widgets, so a reread does not replace a button in use
  // for nothing.
  if (installed.present == row._installed.present && installed.version == row._installed.version) {
    co_return;
  }
  row._installed = installed;
  row.rebuild();
}

void CoreRow::rebuild() {
  // Null on the first call, which delete accepts. Later the old row leaves the box as it is
  // deleted, so references from row() and actionButton() hold only until the next rebuild.
  delete _row;
  const CoreRowTexts texts = coreRowTexts(_installed, L10n::s());
  _action = Gtk::make_managed<AppButton>(AppButtonProps{.label = texts.action,
                                                        .onPressed = [this] { open(); },
                                                        .variant = AppButtonVariant::secondary});
  _action->set_valign(Gtk::ALIGN_CENTER);
  AppRowProps props{
      .title = texts.title,
      .subtitle = texts.subtitle,
      .leading = Gtk::make_managed<AppIcon>(appIcon(IconRole::arrowDown), 22, _iconColor),
      .trailing = _action,
      .onTap = [this] { open(); },
      .chevron = false};
  if (texts.danger) props.subtitleColor = ColorRole::dangerText;
  _row = Gtk::make_managed<AppRow>(std::move(props));
  pack_start(*_row);
  show_all();
}

void CoreRow::open() {
  openCoreSheet(*this, _scope, _tools);
}

// --------------------------------------------------------------------- sheet

CoreSheet::CoreSheet(AppScope& scope, ModalRoute& route, PrivilegedTools tools)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      _scope(scope),
      _route(route),
      _grantAction(std::move(tools)) {
  _installed.present = CoreFiles::present();
  // Rebuilt on a later turn, never inside a handler of the widgets it replaces.
  _listening = coreUpdatesOf(scope).addListener([this] {
    if (!_pending.pending()) _pending = post([this] { rebuild(); });
  });
  rebuild();
  scope.work.spawn(readInto(_self));
}

CoreSheet::~CoreSheet() {
  *_self = nullptr;
}

// Unlike the row's version this rebuilds even when the answer is the same as before.
Task<void> CoreSheet::readInto(std::weak_ptr<CoreSheet*> self) {
  const CoreInstalled installed = co_await readInstalledCore();
  const auto alive = self.lock();
  if (!alive || *alive == nullptr) co_return;
  (*alive)->_installed = installed;
  (*alive)->rebuild();
}

void CoreSheet::rebuild() {
  // get_children() returns a separate vector, so deleting children inside the loop does not
  // disturb the iteration.
  for (Gtk::Widget* child : get_children()) delete child;
  CoreUpdateController& update = coreUpdatesOf(_scope);
  // The capabilities are read from the copy in the user's core directory, the same directory the
  // controller was created with, and not from executablePath().
  _texts =
      coreSheetTexts(_installed, update,
                     CoreFiles::hasCapabilities(CoreFiles::userCoreDir() + "/xray"), L10n::s());
  auto* body = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 14);
  body->pack_start(*wrapped(_texts.note, "t-body-small fg-text-secondary"), Gtk::PACK_SHRINK);
  if (_texts.status) body->pack_start(*wrapped(*_texts.status, "t-body fg-text-primary"));
  if (_texts.progress) {
    auto* bar = Gtk::make_managed<Gtk::ProgressBar>();
    bar->get_style_context()->add_class("app-progress");
    bar->set_fraction(*_texts.progress);
    body->pack_start(*bar, Gtk::PACK_SHRINK);
  }
  if (_texts.failure) body->pack_start(*wrapped(*_texts.failure, "t-body fg-danger-text"));
  // The button gets its own copy of the version known at this rebuild, as its handler runs later.
  // The controller is captured by reference because it belongs to the scope and not to this sheet.
  std::optional<std::string> current = _installed.version;
  _main = Gtk::make_managed<AppButton>(
      AppButtonProps{.label = _texts.button,
                     .onPressed = [&update, current] { update.start(current); },
                     .size = AppButtonSize::lg,
                     .expand = true,
                     .loading = _texts.busy});
  body->pack_start(*_main, Gtk::PACK_SHRINK);
  // The previous grant button was deleted with the other children above. Without this reset
  // grantButton() would return a dangling pointer whenever no grant is offered.
  _grant = nullptr;
  if (_texts.offerGrant) {
    _grant = Gtk::make_managed<AppButton>(
        AppButtonProps{.label = L10n::s().coreGrantNow,
                       .onPressed = [this] { _grantAction.run(*this, [this] { rebuild(); }); },
                       .variant = AppButtonVariant::secondary,
                       .icon = &appIcon(IconRole::shieldCheck),
                       .expand = true});
    body->pack_start(*_grant, Gtk::PACK_SHRINK);
  }
  pack_start(*Gtk::make_managed<AppSheet>(_texts.title, "", *body));
  show_all();
}

}  // namespace zelk::ui
