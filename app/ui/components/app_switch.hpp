#pragma once
// An on/off switch: a 51 x 31 pill with a sliding 27 px knob. It holds no
// state of its own: a tap asks onChanged for the opposite of the value, and
// the owner answers with setValue. Announced as a toggle with its state.
#include <gtkmm/togglebutton.h>

#include <functional>
#include <memory>

namespace zelk::ui {

class AppSwitch : public Gtk::ToggleButton {
 public:
  AppSwitch(bool value, std::function<void(bool)> onChanged);
  ~AppSwitch() override;

  bool value() const { return _value; }
  // Slides the knob and fades the track over 200 ms (at once when the
  // desktop turns animations off).
  void setValue(bool value);
  // 0 = off, 1 = on; in between while sliding.
  double position() const { return _position; }

 protected:
  void on_clicked() override;
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  struct Motion;
  bool _value;
  bool _settingValue = false;
  double _position;
  std::function<void(bool)> _onChanged;
  std::unique_ptr<Motion> _motion;
};

}  // namespace zelk::ui
