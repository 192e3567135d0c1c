/*
 * Builds the cards, lists, rows, labels and alert banner that screens are composed of. Card, list
 * and row derive from Surface, which paints them from style classes and handles taps, so the
 * constructors here mostly choose classes, margins and packing order. Text goes through makeLabel,
 * whose start alignment and classes the callers then refine. Widgets created here are managed and
 * belong to the container they are packed into, except a list's column, which is a member.
 */
#include "ui/components/cards.hpp"

#include <gtkmm/cssprovider.h>
#include <gtkmm/separator.h>

#include "core/theme/theme_css.hpp"
#include "ui/components/app_button.hpp"
#include "ui/theme/icons.hpp"

namespace zelk::ui {
namespace {

// The provider is attached to this widget's own style context, so its "*" rule does not reach the
// children, and its priority is one above the application level so that it wins over rules loaded
// there. A radius of 12 gives "* { border-radius: 12px; }". A second call would add another
// provider, not replace the first.
void setRadius(Gtk::Widget& widget, int radius) {
  if (radius == 20) return;  // the stylesheet's default
  auto provider = Gtk::CssProvider::create();
  provider->load_from_data("* { border-radius: " + std::to_string(radius) + "px; }");
  widget.get_style_context()->add_provider(provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
}

}  // namespace

Gtk::Label* makeLabel(const std::string& text, const char* classes) {
  auto* label = Gtk::make_managed<Gtk::Label>(text);
  label->set_xalign(0);
  addClasses(*label, classes);
  return label;
}

AppCard::AppCard(Gtk::Widget& child, AppCardProps props) : Surface("app-card") {
  if (props.bordered) get_style_context()->add_class("bordered");
  if (props.color) get_style_context()->add_class(backgroundClass(*props.color));
  setRadius(*this, props.borderRadius);
  // Padding becomes margins on the child, overwriting any it had. Surface paints its full
  // allocation, so the card's colour also fills the gap.
  child.set_margin_start(props.padding);
  child.set_margin_end(props.padding);
  child.set_margin_top(props.padding);
  child.set_margin_bottom(props.padding);
  add(child);
  if (props.onTap) setOnTap(std::move(props.onTap));
}

AppList::AppList(int dividerIndent) : Surface("app-list"), _dividerIndent(dividerIndent) {
  // The border is drawn by the list; rows sit one pixel inside it.
  _column.set_border_width(1);
  add(_column);
}

// The line goes in before a child, not after it, so the last row has none below: three rows give
// two lines. Only children are counted, not lines.
void AppList::append(Gtk::Widget& child) {
  if (_count > 0) {
    auto* line = Gtk::make_managed<Gtk::Separator>(Gtk::ORIENTATION_HORIZONTAL);
    line->get_style_context()->add_class("app-divider");
    line->set_margin_start(_dividerIndent);
    _column.pack_start(*line, Gtk::PACK_SHRINK);
  }
  _column.pack_start(child, Gtk::PACK_SHRINK);
  ++_count;
}

AppRow::AppRow(AppRowProps props) : Surface("app-row") {
  const bool withSubtitle = !props.subtitle.empty();
  if (withSubtitle) get_style_context()->add_class("with-subtitle");
  auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
  // A minimum, not a fixed height: a subtitle wrapped to two lines can make the row taller than
  // 64.
  line->set_size_request(-1, withSubtitle ? 64 : 56);
  line->set_margin_start(16);
  line->set_margin_end(16);
  if (props.leading != nullptr) {
    props.leading->set_valign(Gtk::ALIGN_CENTER);
    line->pack_start(*props.leading, Gtk::PACK_SHRINK);
  }
  auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  texts->set_valign(Gtk::ALIGN_CENTER);
  _title = makeLabel(props.title, props.bold ? "t-body-large w-600" : "t-body-large");
  _title->get_style_context()->add_class(
      foregroundClass(props.titleColor.value_or(ColorRole::textPrimary)));
  _title->set_ellipsize(Pango::ELLIPSIZE_END);
  _title->set_single_line_mode(true);
  texts->pack_start(*_title, Gtk::PACK_SHRINK);
  if (withSubtitle) {
    _subtitle = makeLabel(props.subtitle, "t-caption");
    _subtitle->get_style_context()->add_class(
        foregroundClass(props.subtitleColor.value_or(ColorRole::textMuted)));
    // GTK applies the two-line limit only while wrapping and ellipsizing are both on, so these
    // three calls belong together.
    _subtitle->set_line_wrap(true);
    _subtitle->set_lines(2);
    _subtitle->set_ellipsize(Pango::ELLIPSIZE_END);
    texts->pack_start(*_subtitle, Gtk::PACK_SHRINK);
  }
  // The texts take the spare width, which pushes the trailing widget and chevron to the end edge.
  line->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
  if (props.trailing != nullptr) {
    props.trailing->set_valign(Gtk::ALIGN_CENTER);
    line->pack_start(*props.trailing, Gtk::PACK_SHRINK);
  }
  // Must be read before the handler is moved into setOnTap below; a moved-from function no longer
  // tells whether the row is tappable.
  _chevron = props.onTap && props.chevron;
  if (_chevron) {
    line->pack_start(*Gtk::make_managed<AppIcon>(IconRole::chevronRight, 18, ColorRole::textMuted),
                     Gtk::PACK_SHRINK);
  }
  add(*line);
  if (props.onTap) {
    setOnTap(std::move(props.onTap));
    // Without a name of its own the row would be announced by the first label found inside it,
    // which could be one in the leading widget.
    get_accessible()->set_name(props.title);
  }
}

Gtk::Label* RowValue(const std::string& text) {
  auto* label = makeLabel(text, "t-body t-num app-row-value");
  label->set_ellipsize(Pango::ELLIPSIZE_END);
  label->set_single_line_mode(true);
  // Replaces the start alignment from makeLabel, so the value stays at the end edge when its label
  // is wider than the text.
  label->set_xalign(1);
  return label;
}

Gtk::Label* SectionHeader(const std::string& text, bool large) {
  auto* label = makeLabel(
      text, large ? "section-header large t-body w-600" : "section-header t-caption w-600");
  label->set_ellipsize(Pango::ELLIPSIZE_END);
  label->set_margin_start(4);
  label->set_margin_bottom(8);
  return label;
}

Gtk::Label* SectionFooter(const std::string& text, std::optional<ColorRole> color) {
  auto* label = makeLabel(text, "section-footer t-caption");
  if (color) label->get_style_context()->add_class(foregroundClass(*color));
  label->set_line_wrap(true);
  label->set_margin_start(4);
  label->set_margin_top(8);
  return label;
}

AlertBanner::AlertBanner(const std::string& text, const std::string& actionLabel,
                         std::function<void()> onAction)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12) {
  addClasses(*this, "alert-banner");
  set_border_width(14);
  auto* icon = Gtk::make_managed<AppIcon>(IconRole::clock, 20, ColorRole::dangerText);
  pack_start(*icon, Gtk::PACK_SHRINK);
  auto* message = makeLabel(text, "t-body-small fg-text-primary");
  message->set_line_wrap(true);
  pack_start(*message, Gtk::PACK_EXPAND_WIDGET);
  pack_start(*Gtk::make_managed<AppButton>(
                 AppButtonProps{.label = actionLabel, .onPressed = std::move(onAction)}),
             Gtk::PACK_SHRINK);
}

}  // namespace zelk::ui
