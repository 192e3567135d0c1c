/*
 * Shows one of four outcomes for the core: hidden when ready, or a coloured dot with a title, a
 * note and at most one button when it is missing, lacks permission or is too old. The constructor
 * creates all the widgets once, and refresh() then only changes texts, colour and visibility. It
 * first takes the state from the file checks, then lets showTooOld() override the display. A
 * version that is not cached yet is read by a coroutine, which calls refresh() again when it has
 * learned something.
 */
#include "ui/features/settings/core_status.hpp"

#include <gtkmm/drawingarea.h>
#include <gtkmm/label.h>

#include "core/l10n/l10n.hpp"
#include "core/services/xray/core_locator.hpp"
#include "core/services/xray/core_version.hpp"
#include "core/state/app_state.hpp"
#include "core/theme/theme_css.hpp"
#include "ui/app_scope.hpp"
#include "ui/components/app_button.hpp"
#include "ui/components/cards.hpp"
#include "ui/features/settings/core_row.hpp"
#include "ui/theme/app_theme.hpp"
#include "ui/theme/icons.hpp"

namespace zelk::ui {
namespace {

constexpr int kDot = 8;

// A small filled circle in a palette colour.
class StatusDot : public Gtk::DrawingArea {
 public:
  StatusDot() {
    set_size_request(kDot, kDot);
    // Level with the first line of a title that may wrap.
    set_valign(Gtk::ALIGN_START);
    // With the 8 pixel dot this puts its centre 6 + 4 = 10 pixels below the top of the line.
    set_margin_top(6);
    // The colour is looked up on each draw, so a redraw is all that a theme change needs.
    _theme = AppTheme::instance().changes().addListener([this] { queue_draw(); });
  }
  void setRole(ColorRole role) {
    _role = role;
    queue_draw();
  }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    const Color color = colors()[_role];
    cr->set_source_rgba(color.red(), color.green(), color.blue(), color.alpha());
    // For kDot = 8 this is a circle around (4, 4) with radius 4, which just fills the requested
    // size.
    cr->arc(kDot / 2.0, kDot / 2.0, kDot / 2.0, 0, 2 * G_PI);
    cr->fill();
    return true;
  }

 private:
  ColorRole _role = ColorRole::danger;
  ChangeNotifier::ListenerHandle _theme;
};

}  // namespace

CoreStatus::CoreStatus(AppScope& scope, PrivilegedTools tools)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4), _scope(scope), _grantAction(std::move(tools)) {
  auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  _dot = Gtk::make_managed<StatusDot>();
  _title = makeLabel("", "t-body-small w-600 fg-text-primary");
  _title->set_xalign(0);
  _title->set_line_wrap(true);
  line->pack_start(*_dot, Gtk::PACK_SHRINK);
  line->pack_start(*_title, Gtk::PACK_EXPAND_WIDGET);
  _note = makeLabel("", "t-caption fg-text-muted");
  _note->set_xalign(0);
  _note->set_line_wrap(true);
  // The dot's width plus the 8 pixel spacing of the line, 16 in all, puts the note under the start
  // of the title. The two buttons use the same indent.
  _note->set_margin_start(kDot + 8);
  _button = Gtk::make_managed<AppButton>(AppButtonProps{.label = L10n::s().coreStatusGrant,
                                                        .onPressed = [this] { grant(); },
                                                        .variant = AppButtonVariant::secondary,
                                                        .icon = &appIcon(IconRole::shieldCheck)});
  _button->set_halign(Gtk::ALIGN_START);
  _button->set_margin_start(kDot + 8);
  _button->set_margin_top(6);
  _getCore = Gtk::make_managed<AppButton>(
      AppButtonProps{.label = L10n::s().coreGet,
                     .onPressed = [this] { openCoreSheet(*this, _scope, _grantAction.tools()); },
                     .variant = AppButtonVariant::secondary,
                     .icon = &appIcon(IconRole::arrowDown)});
  _getCore->set_halign(Gtk::ALIGN_START);
  _getCore->set_margin_start(kDot + 8);
  _getCore->set_margin_top(6);
  pack_start(*line, Gtk::PACK_SHRINK);
  pack_start(*_note, Gtk::PACK_SHRINK);
  pack_start(*_button, Gtk::PACK_SHRINK);
  pack_start(*_getCore, Gtk::PACK_SHRINK);
  // show_all() from the sidebar must not reveal the parts a state hides.
  for (Gtk::Widget* part : std::initializer_list<Gtk::Widget*>{this, _button, _getCore}) {
    part->set_no_show_all(true);
  }
  line->show_all();
  _note->show();
  _state = scope.state.addListener([this] { refresh(); });
  // The listener reports only later changes, so the first state has to be fetched here.
  refresh();
}

// A readVersion() still under way checks this pointer before it touches the widget.
CoreStatus::~CoreStatus() {
  *_self = nullptr;
}

void CoreStatus::refresh() {
  const auto& s = L10n::s();
  _shown = CoreFiles::state();
  // The helper's trusted copy carries the capabilities the user's own file lacks.
  if (_shown == CoreFiles::State::lacksPermission) {
    // The permission counts as granted only if the locator would run the trusted copy and that
    // copy has the capabilities. Its mere existence is not enough.
    const auto runs = CoreLocator::choose();
    if (runs && runs->source == CoreCandidate::Source::trusted &&
        CoreFiles::hasCapabilities(runs->executable))
      _shown = CoreFiles::State::ready;
  }
  // Checked before the switch so that a core which is too old is reported even when it is ready,
  // where the box would hide, or when it lacks permission. A missing core has no version to ask
  // for.
  if (_shown != CoreFiles::State::missing && showTooOld()) return;
  // showTooOld() may have left the update label on this button, so it is put back for the missing
  // state.
  _getCore->setLabel(s.coreGet);
  switch (_shown) {
    case CoreFiles::State::ready:
      hide();
      return;
    case CoreFiles::State::missing:
      // The cast holds because the constructor creates _dot as a StatusDot. The header knows it
      // only as a Gtk::Widget.
      static_cast<StatusDot*>(_dot)->setRole(ColorRole::danger);
      _title->set_text(s.coreNotFound);
      _note->set_text(CoreFiles::missingNote());
      _button->hide();
      // A build that ships the core offers no download, and the note is then the only guidance.
      _getCore->set_visible(!CoreFiles::shipsCore());
      break;
    case CoreFiles::State::lacksPermission:
      static_cast<StatusDot*>(_dot)->setRole(ColorRole::warning);
      _title->set_text(s.coreStatusNoPermission);
      _note->set_text(s.coreStatusNoPermissionNote);
      _button->show();
      _getCore->hide();
      break;
  }
  show();
}

bool CoreStatus::showTooOld() {
  const std::optional<CoreVersion> version = CoreVersionReader::cached(CoreFiles::executablePath());
  if (!version) {
    // refresh() runs on every state change, so without this flag each one would start another read
    // until the first has answered.
    if (!_reading) {
      _reading = true;
      _scope.work.spawn(readVersion(_self));
    }
    // An unknown version does not count as too old. The caller goes on with the file state, and
    // readVersion() refreshes later.
    return false;
  }
  if (version->supported()) return false;
  const auto& s = L10n::s();
  static_cast<StatusDot*>(_dot)->setRole(ColorRole::danger);
  _title->set_text(s.engineCoreTooOld(version->toString()));
  _note->set_text(s.coreTooOldNote);
  // The grant is not offered for a core that has to be replaced. _shown keeps the file state, so
  // state() can return ready while this note is visible.
  _button->hide();
  _getCore->setLabel(s.coreUpdate);
  _getCore->show();
  show();
  return true;
}

Task<void> CoreStatus::readVersion(std::weak_ptr<CoreStatus*> self) {
  const auto version = co_await CoreVersionReader::read(CoreFiles::executablePath());
  // Also learns of the helper's trusted copy, which may be what runs.
  co_await CoreLocator::locate();
  // The coroutine may resume after the sidebar note was destroyed, so the object is checked before
  // _reading is reset.
  const auto alive = self.lock();
  if (!alive || *alive == nullptr) co_return;
  (*alive)->_reading = false;
  // Only an answer changes what is shown; no answer must not ask again at once.
  if (version || CoreLocator::trusted()) (*alive)->refresh();
}

void CoreStatus::grant() {
  _grantAction.run(*this, [this] { refresh(); });
}

}  // namespace zelk::ui
