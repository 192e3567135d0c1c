/*
 * Assembles the surface of a modal sheet and the rows of its action list. AppSheet stacks a
 * grabber or spacer, a header and a scroller around the child, and its close button reaches the
 * surrounding ModalRoute through the widget tree. SheetAction switches between icon and spinner,
 * and between tappable and not, in setBusy().
 */
#include "ui/navigation/sheet.hpp"

#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/spinner.h>

#include "core/l10n/l10n.hpp"
#include "ui/components/cards.hpp"
#include "ui/components/focus_ring.hpp"
#include "ui/navigation/overlay_host.hpp"
#include "ui/theme/icons.hpp"

namespace zelk::ui {

Gtk::Widget* SheetGrabber() {
  auto* pill = Gtk::make_managed<Gtk::Box>();
  addClasses(*pill, "sheet-grabber");
  pill->set_size_request(36, 5);
  pill->set_halign(Gtk::ALIGN_CENTER);
  return pill;
}

SheetHeader::SheetHeader(const std::string& title, const std::string& subtitle,
                         std::function<void()> onClose)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12) {
  auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 4);
  auto* titleLabel = makeLabel(title, "t-headline sheet-title");
  titleLabel->set_line_wrap(true);
  texts->pack_start(*titleLabel, Gtk::PACK_SHRINK);
  if (!subtitle.empty()) {
    auto* sub = makeLabel(subtitle, "t-body-small sheet-subtitle");
    sub->set_line_wrap(true);
    texts->pack_start(*sub, Gtk::PACK_SHRINK);
  }
  pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
  // Without a handler there is no button, and closeButton() stays null.
  if (!onClose) return;
  auto* button = Gtk::make_managed<Gtk::Button>();
  addClasses(*button, "sheet-close");
  button->set_size_request(30, 30);
  button->set_focus_on_click(false);
  button->set_tooltip_text(L10n::s().uiClose);
  button->get_accessible()->set_name(L10n::s().uiClose);
  button->add(*Gtk::make_managed<AppIcon>(IconRole::close, 16));
  button->signal_clicked().connect(std::move(onClose));
  auto* ring = Gtk::make_managed<FocusRing>(*button, FocusRing::Style{15, true, 4, 3});
  // 44 x 44 around the 30 px circle.
  ring->set_margin_start(7);
  ring->set_margin_end(7);
  ring->set_valign(Gtk::ALIGN_START);
  pack_start(*ring, Gtk::PACK_SHRINK);
  _close = button;
}

AppSheet::AppSheet(const std::string& title, const std::string& subtitle, Gtk::Widget& child,
                   bool dismissible)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0) {
  addClasses(*this, "app-sheet");
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  column->set_margin_start(20);
  column->set_margin_end(20);
  column->set_margin_top(8);
  column->set_margin_bottom(34);
  pack_start(*column, Gtk::PACK_EXPAND_WIDGET);
  if (dismissible) {
    _grabber = SheetGrabber();
    _grabber->set_margin_bottom(11);
    column->pack_start(*_grabber, Gtk::PACK_SHRINK);
  } else {
    column->pack_start(*Gtk::make_managed<Gtk::Box>(), Gtk::PACK_SHRINK);
    // The spacer was packed last, so it is the back of the list.
    column->get_children().back()->set_size_request(-1, 16);
  }
  std::function<void()> onClose;
  if (dismissible) {
    // The route is looked up at the click, because the sheet is not yet inside a route's wrapper
    // while it is being constructed.
    onClose = [this] {
      if (auto* route = ModalRoute::of(*this)) route->close();
    };
  }
  _header = Gtk::make_managed<SheetHeader>(title, subtitle, std::move(onClose));
  _header->set_margin_bottom(16);
  column->pack_start(*_header, Gtk::PACK_SHRINK);
  auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  // Makes the scroller ask for the child's full height, so the sheet grows with its content;
  // scrolling starts once the host caps the sheet at the window height.
  scroller->set_propagate_natural_height(true);
  scroller->add(child);
  followFocus(*scroller);
  column->pack_start(*scroller, Gtk::PACK_EXPAND_WIDGET);
}

// The base class is initialised before _props, so props.danger is read before props is moved from.
SheetAction::SheetAction(SheetActionProps props)
    : Surface(props.danger ? "sheet-action danger" : "sheet-action"), _props(std::move(props)) {
  if (_props.divider) get_style_context()->add_class("divider");
  auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
  line->set_size_request(-1, 52);
  line->set_margin_start(16);
  line->set_margin_end(16);
  _spinner = Gtk::make_managed<Gtk::Spinner>();
  _spinner->set_size_request(22, 22);
  // Presenting a sheet calls show_all(), which would reveal spinner and icon together. Both opt
  // out, leaving their visibility to setBusy().
  _spinner->set_no_show_all(true);
  line->pack_start(*_spinner, Gtk::PACK_SHRINK);
  if (_props.icon != nullptr) {
    _icon = Gtk::make_managed<AppIcon>(*_props.icon, 22);
    _icon->set_no_show_all(true);
    line->pack_start(*_icon, Gtk::PACK_SHRINK);
  }
  line->pack_start(*makeLabel(_props.label, "t-body-large w-600"), Gtk::PACK_EXPAND_WIDGET);
  add(*line);
  get_accessible()->set_name(_props.label);
  // Runs last, since it needs the spinner and icon to exist and sets their first visibility and
  // the tap handler.
  setBusy(_props.busy);
}

void SheetAction::setBusy(bool busy) {
  _props.busy = busy;
  _spinner->set_visible(busy);
  if (busy) {
    _spinner->start();
  } else {
    _spinner->stop();
  }
  if (_icon != nullptr) _icon->set_visible(!busy);
  // An empty handler replaces the tap while busy; the real one stays in _props.onTap and is put
  // back by setBusy(false).
  setOnTap(busy ? std::function<void()>() : _props.onTap);
}

}  // namespace zelk::ui
