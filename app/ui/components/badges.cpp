/*
 * Small indicators for list rows: an icon in a circle, a check mark, a round country chip and a
 * latency text. The first two are plain factory functions returning managed widgets, which the
 * container they are added to will own. CountryChip paints itself, choosing flag, letters or globe
 * anew on each draw and reading the palette there, so a theme change needs only a redraw. PingText
 * instead combines a stock spinner and label, and its set method alone decides which of them
 * shows.
 */
#include "ui/components/badges.hpp"

#include <gtkmm/label.h>
#include <gtkmm/spinner.h>
#include <pangomm/layout.h>

#include <cctype>
#include <cmath>

#include "core/l10n/l10n.hpp"
#include "core/theme/country_flags.hpp"
#include "core/theme/ping.hpp"
#include "core/theme/tokens.hpp"
#include "ui/components/surface.hpp"
#include "ui/theme/app_theme.hpp"
#include "ui/theme/icons.hpp"

namespace zelk::ui {
namespace {

void setSource(const Cairo::RefPtr<Cairo::Context>& cr, Color color) {
  cr->set_source_rgba(color.red(), color.green(), color.blue(), color.alpha());
}

std::string lower(std::string text) {
  // The cast matters: std::tolower is undefined for negative values, which a plain char can hold
  // for non-ASCII bytes.
  for (auto& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

const char* toneClass(PingTone tone) {
  switch (tone) {
    case PingTone::good:
      return "ping-good";
    case PingTone::medium:
      return "ping-medium";
    case PingTone::bad:
      return "ping-bad";
  }
  // A value outside the enum counts as the worst tone.
  return "ping-bad";
}

}  // namespace

Gtk::Widget* IconCircle(const AppIconData& icon, int size) {
  auto* circle = Gtk::make_managed<Gtk::Box>();
  addClasses(*circle, "icon-circle");
  circle->set_size_request(size, size);
  circle->set_halign(Gtk::ALIGN_CENTER);
  circle->set_valign(Gtk::ALIGN_CENTER);
  // The glyph takes half the circle, rounded down: 20 in a circle of 40, 18 in one of 37.
  auto* glyph = Gtk::make_managed<AppIcon>(icon, size / 2);
  circle->set_center_widget(*glyph);
  return circle;
}

Gtk::Widget* CheckMark() {
  return Gtk::make_managed<AppIcon>(appIcon(IconRole::check), 22, ColorRole::accentText,
                                    std::nullopt, L10n::s().uiSelected);
}

CountryChip::CountryChip(std::optional<std::string> code, int size, bool selected)
    : _code(std::move(code)), _size(size), _selected(selected) {
  set_size_request(size, size);
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_CENTER);
  // Without a code the chip shows a globe and gets no name here.
  if (_code) get_accessible()->set_name(*_code);
  _theme = AppTheme::instance().changes().addListener([this] { queue_draw(); });
}

void CountryChip::setSelected(bool selected) {
  if (selected == _selected) return;
  _selected = selected;
  queue_draw();
}

// The chip falls back in steps: no code gives the globe, a code without a flag gives its own
// letters.
CountryChip::Content CountryChip::content() const {
  if (!_code) return Content::globe;
  return hasFlag(*_code) ? Content::flag : Content::letters;
}

bool CountryChip::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const auto& palette = colors();
  // Everything is measured from the requested size and centred in the allocation, so a larger
  // allocation does not stretch the chip.
  const double s = _size;
  const double x0 = (get_allocated_width() - s) / 2;
  const double y0 = (get_allocated_height() - s) / 2;
  cr->arc(x0 + s / 2, y0 + s / 2, s / 2, 0, 2 * M_PI);
  setSource(cr, _selected ? palette.accentSoft : palette.surfaceMuted);
  cr->fill();

  switch (content()) {
    case Content::flag: {
      // At size 40 the flag is 24 wide and starts 8 in from the chip's edge.
      const double f = s * 0.6;
      const double fx = x0 + (s - f) / 2, fy = y0 + (s - f) / 2;
      if (paintFlag(cr->cobj(), lower(*_code), fx, fy, f)) {
        // The outline is drawn only if a flag was painted. Its radius is reduced by half the line
        // width, so for a flag of 24 the stroke runs from 11.5 to 12 and ends at the flag's rim.
        cr->arc(fx + f / 2, fy + f / 2, f / 2 - 0.25, 0, 2 * M_PI);
        setSource(cr, palette.border);
        cr->set_line_width(0.5);
        cr->stroke();
      }
      break;
    }
    case Content::letters: {
      auto layout = create_pango_layout(*_code);
      Pango::FontDescription font(AppText::kMono);
      font.set_weight(Pango::WEIGHT_BOLD);
      // An absolute size is in device units, so the letters do not grow with the desktop's font
      // resolution and keep fitting the fixed circle. Pango counts in 1/PANGO_SCALE, hence the
      // factor.
      font.set_absolute_size((_size < 36 ? 11 : 12) * PANGO_SCALE);
      layout->set_font_description(font);
      auto attributes = Pango::AttrList();
      auto spacing = Pango::Attribute::create_attr_letter_spacing(int(0.24 * PANGO_SCALE));
      attributes.insert(spacing);
      layout->set_attributes(attributes);
      int w = 0, h = 0;
      // Measured after font and spacing are set, as both change the width used for centring.
      layout->get_pixel_size(w, h);
      setSource(cr, _selected ? palette.accentText : palette.textSecondary);
      cr->move_to(x0 + (s - w) / 2, y0 + (s - h) / 2);
      layout->show_in_cairo_context(cr);
      break;
    }
    case Content::globe: {
      const double g = s / 2;
      paintIcon(cr->cobj(), appIcon(IconRole::globe), appIcon(IconRole::globe).strokeWidth,
                x0 + (s - g) / 2, y0 + (s - g) / 2, g, palette.textMuted);
      break;
    }
  }
  return true;
}

PingText::PingText(std::optional<int> latency, bool probing)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0) {
  set_valign(Gtk::ALIGN_CENTER);
  _spinner = Gtk::make_managed<Gtk::Spinner>();
  _spinner->set_size_request(14, 14);
  _spinner->get_style_context()->add_class("ping-spinner");
  // Both children opt out of show_all, so a parent that shows everything cannot reveal the spinner
  // or an empty label against what set decided.
  _spinner->set_no_show_all(true);
  _label = Gtk::make_managed<Gtk::Label>();
  addClasses(*_label, "t-caption w-600 t-num");
  _label->set_no_show_all(true);
  pack_start(*_spinner, Gtk::PACK_SHRINK);
  pack_start(*_label, Gtk::PACK_SHRINK);
  set(latency, probing);
}

std::string PingText::labelFor(int ms) {
  return pingLabelFor(ms);
}

void PingText::set(std::optional<int> latency, bool probing) {
  auto style = _label->get_style_context();
  // The old tone's class has to go before _tone is forgotten, or classes would pile up as the
  // latency changes.
  if (_tone) style->remove_class(toneClass(*_tone));
  _tone.reset();
  _spinner->set_visible(probing);
  if (probing) {
    _spinner->start();
  } else {
    _spinner->stop();
  }
  // Probing wins over a known latency: set(80, true) shows only the spinner. With neither, both
  // parts are hidden; a latency of 0 is still a value and is shown.
  const bool showText = !probing && latency.has_value();
  _label->set_visible(showText);
  _label->set_text(showText ? labelFor(*latency) : "");
  if (showText) {
    _tone = pingToneFor(*latency);
    style->add_class(toneClass(*_tone));
  }
}

bool PingText::showsSpinner() const {
  // Reads the spinner's own visible flag, so the answer holds even while a parent is hidden.
  return _spinner->get_visible();
}

std::string PingText::text() const {
  return _label->get_visible() ? _label->get_text() : "";
}

}  // namespace zelk::ui
