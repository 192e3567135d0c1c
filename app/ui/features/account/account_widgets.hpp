#pragma once
// Small views shared by the account's sheets and page: the choice pill of
// the purchase sheet, the round result badge, a progress spinner and
// wrapped or centred texts.
#include <gtkmm/drawingarea.h>
#include <gtkmm/togglebutton.h>

#include <functional>
#include <optional>
#include <string>

#include "core/async/change_notifier.hpp"
#include "core/theme/app_colors.hpp"

namespace Gtk {
class Label;
class Spinner;
}  // namespace Gtk

namespace zelk {
struct AppIconData;
}

namespace zelk::ui {

// A 44 px pill with a one-line label and an optional leading view; selected:
// accentSoft with a 1 px accent outline and the label in accentText. It
// fills its slot or hugs its content. Announced as a toggle button whose
// checked state is the selection.
class Choice : public Gtk::ToggleButton {
 public:
  Choice(const std::string& label, Gtk::Widget* leading, bool selected,
         std::function<void()> onTap);
  bool selected() const { return _selected; }
  const std::string& text() const { return _text; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  void on_clicked() override;

 private:
  std::string _text;
  bool _selected;
  bool _syncing = false;
  std::function<void()> _onTap;
  ChangeNotifier::ListenerHandle _theme;
};

// An icon of `iconSize` centred in a circle of `size`.
class RoundBadge : public Gtk::DrawingArea {
 public:
  RoundBadge(const AppIconData& icon, int size, int iconSize, ColorRole iconColor,
             ColorRole fill);

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  const AppIconData& _icon;
  int _size;
  int _iconSize;
  ColorRole _iconColor;
  ColorRole _fill;
  ChangeNotifier::ListenerHandle _theme;
};

// A progress spinner of `size`, spinning, in the style's colour.
Gtk::Spinner* makeSpinner(int size, const char* classes = "");
// A label that wraps, aligned to the start (or centred).
Gtk::Label* wrappedLabel(const std::string& text, const char* classes, bool centred = false);
// Sets the accessible name of a widget.
void setAccessibleName(Gtk::Widget& widget, const std::string& name);

}  // namespace zelk::ui
