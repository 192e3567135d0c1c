/*
 * Provides the small drawn and preconfigured widgets of the account views. Choice and RoundBadge
 * paint themselves with Cairo and read the theme's colours at each draw, so their theme listeners
 * need only queue a redraw. Choice never changes its own selection: a tap is reported to the
 * owner, which builds new pills. The free functions return managed widgets that the caller has to
 * pack.
 */
#include "ui/features/account/account_widgets.hpp"

#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/spinner.h>

#include <cmath>

#include "ui/components/cards.hpp"
#include "ui/theme/app_theme.hpp"
#include "ui/theme/focus_ring.hpp"
#include "ui/theme/icons.hpp"

namespace zelk::ui {
namespace {

constexpr int kChoiceHeight = 44;

void setSource(const Cairo::RefPtr<Cairo::Context>& cr, Color color) {
  cr->set_source_rgba(color.red(), color.green(), color.blue(), color.alpha());
}

// Two half circles joined by straight edges. For w = 100 and h = 44 the radius is 22 and the
// centres lie at x + 78 and x + 22. The width must be at least the height, or the centres change
// sides.
void pill(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double w, double h) {
  const double r = h / 2;
  cr->begin_new_sub_path();
  cr->arc(x + w - r, y + r, r, -M_PI / 2, M_PI / 2);
  cr->arc(x + r, y + r, r, M_PI / 2, 3 * M_PI / 2);
  cr->close_path();
}

}  // namespace

Choice::Choice(const std::string& label, Gtk::Widget* leading, bool selected,
               std::function<void()> onTap)
    : _text(label), _selected(selected), _onTap(std::move(onTap)) {
  addClasses(*this, "app-transparent");
  set_relief(Gtk::RELIEF_NONE);
  set_size_request(-1, kChoiceHeight);
  auto* content = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  content->set_halign(Gtk::ALIGN_CENTER);
  content->set_margin_start(10);
  content->set_margin_end(10);
  if (leading != nullptr) {
    leading->set_valign(Gtk::ALIGN_CENTER);
    content->pack_start(*leading, Gtk::PACK_SHRINK);
  }
  Gtk::Label* text =
      makeLabel(label, selected ? "t-body-small w-600 fg-accent-text" : "t-body-small w-600 fg-text-primary");
  text->set_ellipsize(Pango::ELLIPSIZE_END);
  text->set_single_line_mode(true);
  content->pack_start(*text, Gtk::PACK_SHRINK);
  add(*content);
  // The flag makes on_clicked return at once if set_active emits a click, so building a pill
  // cannot run the tap callback.
  _syncing = true;
  set_active(selected);
  _syncing = false;
  get_accessible()->set_name(label);
  _theme = AppTheme::instance().changes().addListener([this] { queue_draw(); });
}

void Choice::on_clicked() {
  if (_syncing) return;
  // The owner decides the selection and rebuilds; the toggle keeps showing
  // the state it was built with until then.
  _syncing = true;
  set_active(_selected);
  _syncing = false;
  // Comes last, with the flag already lowered again, because the callback belongs to the owner and
  // may lead to a rebuild.
  if (_onTap) _onTap();
}

bool Choice::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const AppColors& c = colors();
  const double w = get_allocated_width();
  const double h = get_allocated_height();
  if (_selected) {
    // A 1 px line is centred on its path, so the half-pixel inset keeps it within the widget: at w
    // = 100 the path runs from 0.5 to 99.5 and the line from 0 to 100. fill_preserve keeps the
    // path for the outline.
    pill(cr, 0.5, 0.5, w - 1, h - 1);
    setSource(cr, c.accentSoft);
    cr->fill_preserve();
    setSource(cr, c.accent);
    cr->set_line_width(1);
    cr->stroke();
  } else {
    pill(cr, 0, 0, w, h);
    setSource(cr, c.surfaceMuted);
    cr->fill();
  }
  // The base class's drawing is not called, so the label and leading view must be drawn here, on
  // top of the pill.
  if (Gtk::Widget* child = get_child()) propagate_draw(*child, cr);
  // Inside the pill: choices fill rows of a scrolled sheet, which would clip
  // an outer ring at its edges.
  FocusRingPainter({.borderRadius = h / 2, .gap = 2, .thickness = 3, .inside = true})
      .draw(*this, cr);
  return true;
}

// The icon is kept by reference and must outlive the badge.
RoundBadge::RoundBadge(const AppIconData& icon, int size, int iconSize, ColorRole iconColor,
                       ColorRole fill)
    : _icon(icon), _size(size), _iconSize(iconSize), _iconColor(iconColor), _fill(fill) {
  set_size_request(size, size);
  set_halign(Gtk::ALIGN_CENTER);
  _theme = AppTheme::instance().changes().addListener([this] { queue_draw(); });
}

bool RoundBadge::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const AppColors& c = colors();
  // Centres the circle in whatever space was given: a size of 64 in a width of 100 starts at 18,
  // and a 32 px icon inside it at 18 + 16 = 34.
  const double x = (get_allocated_width() - _size) / 2.0;
  const double y = (get_allocated_height() - _size) / 2.0;
  cr->arc(x + _size / 2.0, y + _size / 2.0, _size / 2.0, 0, 2 * M_PI);
  setSource(cr, c[_fill]);
  cr->fill();
  const double offset = (_size - _iconSize) / 2.0;
  paintIcon(cr->cobj(), _icon, _icon.strokeWidth, x + offset, y + offset, _iconSize, c[_iconColor]);
  return true;
}

Gtk::Spinner* makeSpinner(int size, const char* classes) {
  auto* spinner = Gtk::make_managed<Gtk::Spinner>();
  spinner->set_size_request(size, size);
  addClasses(*spinner, classes);
  spinner->start();
  return spinner;
}

Gtk::Label* wrappedLabel(const std::string& text, const char* classes, bool centred) {
  Gtk::Label* label = makeLabel(text, classes);
  label->set_line_wrap(true);
  // Breaks between words, and inside a word only when it does not fit on a line by itself.
  label->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  label->set_xalign(centred ? 0.5f : 0.0f);
  // A bounded natural width keeps the height asked for at that width close
  // to the height the label takes in a sheet.
  label->set_max_width_chars(44);
  // xalign places the text block as a whole; the lines within it are centred only by the
  // justification.
  if (centred) label->set_justify(Gtk::JUSTIFY_CENTER);
  return label;
}

void setAccessibleName(Gtk::Widget& widget, const std::string& name) {
  widget.get_accessible()->set_name(name);
}

}  // namespace zelk::ui
