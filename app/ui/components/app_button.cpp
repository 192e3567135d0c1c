/*
 * Builds a themed GTK button inside the focus ring base and keeps its look in step with its props.
 * The constructor assembles spinner, icon and label in one row, and setLoading and setOnPressed
 * change a prop and then call refresh, which derives sensitivity, style classes and visible parts
 * from the props. A click runs through onClicked, which checks enabled() again before calling the
 * handler. The press animation is separate: it only scales the child and never touches the props.
 */
#include "ui/components/app_button.hpp"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/spinner.h>

#include "core/theme/tokens.hpp"
#include "ui/components/surface.hpp"
#include "ui/theme/animation.hpp"
#include "ui/theme/icons.hpp"

namespace zelk::ui {
namespace {

// The return after the switch covers a value outside the enum, which then looks primary.
const char* variantClass(AppButtonVariant variant) {
  switch (variant) {
    case AppButtonVariant::primary:
      return "primary";
    case AppButtonVariant::secondary:
      return "secondary";
    case AppButtonVariant::outline:
      return "outline";
    case AppButtonVariant::plain:
      return "plain";
    case AppButtonVariant::danger:
      return "danger";
  }
  return "primary";
}

constexpr double kPressedScale = 0.97;
constexpr std::chrono::milliseconds kPressMs{120};

}  // namespace

// Defined here so that the header needs no animation include; for the same reason the destructor
// is defaulted in this file, where the type is complete.
struct AppButton::Press {
  Animation animation;
  double scale = 1.0;
};

// The base is initialised before the members, so reading props.label here is valid although props
// is moved into _props right after. The ring's shape follows the label: radius 0 for an icon-only
// button, 999 for a pill.
AppButton::AppButton(AppButtonProps props)
    : FocusRing(*Gtk::make_managed<Gtk::Button>(),
                Style{props.label.empty() ? 0.0 : 999.0, props.label.empty(), 4, 3}),
      _props(std::move(props)),
      _press(std::make_unique<Press>()) {
  _button = static_cast<Gtk::Button*>(get_child());
  _button->set_focus_on_click(false);
  addClasses(*_button, "app-button");
  _button->get_style_context()->add_class(variantClass(_props.variant));
  if (_props.size == AppButtonSize::lg) _button->get_style_context()->add_class("lg");
  if (iconOnly()) _button->get_style_context()->add_class("icon-only");
  // The radius of the pill, for the focus ring.
  setBorderRadius(height() / 2.0);

  _content = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  _content->set_halign(Gtk::ALIGN_CENTER);
  const bool bigIcon = iconOnly() || _props.size == AppButtonSize::lg;
  const int iconSize = bigIcon ? 20 : 18;
  _spinner = Gtk::make_managed<Gtk::Spinner>();
  _spinner->set_size_request(18, 18);
  // Spinner and icon opt out of show_all, otherwise the show_all below would reveal both and undo
  // what refresh chose.
  _spinner->set_no_show_all(true);
  _content->pack_start(*_spinner, Gtk::PACK_SHRINK);
  if (_props.icon != nullptr) {
    _iconWidget = Gtk::make_managed<AppIcon>(*_props.icon, iconSize);
    _iconWidget->set_no_show_all(true);
    _content->pack_start(*_iconWidget, Gtk::PACK_SHRINK);
  }
  if (!iconOnly()) {
    _labelWidget = Gtk::make_managed<Gtk::Label>(_props.label);
    _labelWidget->set_ellipsize(Pango::ELLIPSIZE_END);
    _labelWidget->set_single_line_mode(true);
    _content->pack_start(*_labelWidget, Gtk::PACK_SHRINK);
  }
  _button->add(*_content);
  // An icon-only button is as wide as it is high, which makes the circle; -1 leaves the width to
  // the label.
  _button->set_size_request(iconOnly() ? height() : -1, height());

  if (_props.expand) {
    set_hexpand(true);
    set_halign(Gtk::ALIGN_FILL);
  } else {
    set_halign(Gtk::ALIGN_CENTER);
  }
  set_valign(Gtk::ALIGN_CENTER);
  if (!_props.tooltip.empty()) _button->set_tooltip_text(_props.tooltip);
  // With no label to read out, an icon-only button is announced by its tooltip, so it needs one to
  // have a name.
  _button->get_accessible()->set_name(iconOnly() ? _props.tooltip : _props.label);

  _button->signal_clicked().connect([this] { onClicked(); });
  // Connected before the default handler, because GTK's button handles the press itself and ends
  // the emission. Returning false lets that handling go on, so the click still happens.
  _button->signal_button_press_event().connect(
      [this](GdkEventButton* event) {
        if (event->button == 1 && enabled()) {
          _press->animation.start(kPressMs, curves::linear, [this](double t) {
            // Shrinks in proportion to t: 0.985 halfway, 0.97 at the end.
            setChildScale(1.0 - (1.0 - kPressedScale) * t);
          });
        }
        return false;
      },
      false);
  _button->signal_button_release_event().connect(
      [this](GdkEventButton*) {
        // Stopping comes first, since a tick still to come would shrink the child again after the
        // reset to full size.
        _press->animation.stop();
        setChildScale(1.0);
        return false;
      },
      false);
  if (_props.autofocus) {
    // Focus is taken on mapping, as the button is in no window yet during construction; it is
    // taken again each time the button is remapped.
    _button->signal_map().connect([this] { _button->grab_focus(); });
  }
  refresh();
  _content->show_all();
  _button->show();
}

AppButton::~AppButton() = default;

int AppButton::height() const {
  return _props.size == AppButtonSize::lg ? AppMetrics::kButtonLg : AppMetrics::kButtonMd;
}

void AppButton::onClicked() {
  // The widget is insensitive while disabled; this also covers clicks made
  // through code or assistive technology.
  if (!enabled()) return;
  // Runs a copy, so the handler may call setOnPressed or destroy this button without ending the
  // function being executed. Nothing may use members after the call.
  auto onPressed = _props.onPressed;
  onPressed();
}

void AppButton::setLoading(bool loading) {
  _props.loading = loading;
  refresh();
}

void AppButton::setOnPressed(std::function<void()> onPressed) {
  _props.onPressed = std::move(onPressed);
  refresh();
}

void AppButton::setLabel(const std::string& label) {
  // An icon-only button has no label widget, so the call is ignored and the button stays
  // icon-only.
  if (_labelWidget == nullptr) return;
  _props.label = label;
  _labelWidget->set_text(label);
  _button->get_accessible()->set_name(label);
}

// Loading and a missing handler both make the button insensitive, but only the missing handler
// dims it. Glow needs an enabled button, so it goes out while loading. The spinner takes the
// icon's place and the label stays.
void AppButton::refresh() {
  _button->set_sensitive(enabled());
  auto style = _button->get_style_context();
  if (dimmed()) {
    style->add_class("dimmed");
  } else {
    style->remove_class("dimmed");
  }
  if (_props.glow && enabled()) {
    style->add_class("glow");
  } else {
    style->remove_class("glow");
  }
  _spinner->set_visible(_props.loading);
  if (_props.loading) {
    _spinner->start();
  } else {
    _spinner->stop();
  }
  if (_iconWidget != nullptr) _iconWidget->set_visible(!_props.loading);
}

}  // namespace zelk::ui
