#pragma once
// Small round things and latency texts: IconCircle, CountryChip, PingText,
// CheckMark.
#include <gtkmm/box.h>
#include <gtkmm/drawingarea.h>

#include <optional>
#include <string>

#include "core/async/change_notifier.hpp"

namespace Gtk {
class Label;
class Spinner;
}  // namespace Gtk

namespace zelk {
struct AppIconData;
enum class PingTone;
}  // namespace zelk

namespace zelk::ui {

// A circle of `size` in accentSoft with the icon at half the size in
// accentText.
Gtk::Widget* IconCircle(const AppIconData& icon, int size);

// The accent check, 22 px, announced as "Selected".
Gtk::Widget* CheckMark();

// A round country badge: the flag (for the codes that have one, upper case),
// else the code's letters, else a globe.
class CountryChip : public Gtk::DrawingArea {
 public:
  enum class Content { flag, letters, globe };

  CountryChip(std::optional<std::string> code, int size, bool selected = false);
  void setSelected(bool selected);
  Content content() const;
  const std::optional<std::string>& code() const { return _code; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  std::optional<std::string> _code;
  int _size;
  bool _selected;
  ChangeNotifier::ListenerHandle _theme;
};

// A latency: a small spinner while probing, nothing when unknown, else
// "{ms} ms" / "no response" coloured by how good it is.
class PingText : public Gtk::Box {
 public:
  PingText(std::optional<int> latency = {}, bool probing = false);
  void set(std::optional<int> latency, bool probing);

  static std::string labelFor(int ms);

  bool showsSpinner() const;
  // The text shown, empty when none.
  std::string text() const;
  // The colour band of the text shown.
  std::optional<PingTone> tone() const { return _tone; }

 private:
  Gtk::Spinner* _spinner;
  Gtk::Label* _label;
  std::optional<PingTone> _tone;
};

}  // namespace zelk::ui
