#pragma once
// The button of the interface: five variants, two sizes, icon-only circles,
// a loading spinner, an accent glow and a slight shrink while pressed.
#include <functional>
#include <string>

#include "ui/components/focus_ring.hpp"

namespace Gtk {
class Button;
class Box;
class Label;
class Spinner;
}  // namespace Gtk

namespace zelk {
struct AppIconData;
}

namespace zelk::ui {

class AppIcon;
enum class AppButtonVariant { primary, secondary, outline, plain, danger };
enum class AppButtonSize { md, lg };

struct AppButtonProps {
  std::string label{};                // empty = icon-only
  std::function<void()> onPressed{};  // empty = disabled and dimmed
  AppButtonVariant variant = AppButtonVariant::primary;
  AppButtonSize size = AppButtonSize::md;
  const AppIconData* icon = nullptr;
  bool expand = false;
  bool autofocus = false;
  bool loading = false;
  std::string tooltip{};
  bool glow = false;
};

class AppButton : public FocusRing {
 public:
  explicit AppButton(AppButtonProps props);
  ~AppButton() override;

  void setLoading(bool loading);
  void setOnPressed(std::function<void()> onPressed);
  void setLabel(const std::string& label);

  const AppButtonProps& props() const { return _props; }
  bool iconOnly() const { return _props.label.empty(); }
  // Taps reach onPressed.
  bool enabled() const { return _props.onPressed && !_props.loading; }
  // Drawn at half opacity (no handler at all).
  bool dimmed() const { return !_props.onPressed; }
  int height() const;

  Gtk::Button& button() { return *_button; }

 private:
  struct Press;
  void refresh();
  void onClicked();

  AppButtonProps _props;
  Gtk::Button* _button;
  Gtk::Box* _content;
  Gtk::Label* _labelWidget = nullptr;
  AppIcon* _iconWidget = nullptr;
  Gtk::Spinner* _spinner;
  std::unique_ptr<Press> _press;
};

}  // namespace zelk::ui
