#pragma once
// The parts of a modal sheet: AppSheet (the surface with grabber, header and
// content), SheetGrabber, SheetHeader and SheetAction.
#include <gtkmm/box.h>

#include <functional>
#include <string>

#include "ui/components/surface.hpp"

namespace Gtk {
class Label;
class Spinner;
}  // namespace Gtk

namespace zelk {
struct AppIconData;
}

namespace zelk::ui {

class AppIcon;

// A 36 x 5 pill in borderStrong, centred.
Gtk::Widget* SheetGrabber();

// Title (headline) with the subtitle under it; a round close button at the
// right when onClose is set.
class SheetHeader : public Gtk::Box {
 public:
  SheetHeader(const std::string& title, const std::string& subtitle = {},
              std::function<void()> onClose = {});
  Gtk::Widget* closeButton() const { return _close; }

 private:
  Gtk::Widget* _close = nullptr;
};

// The sheet's surface: grabber (or 16 px of space when it cannot be
// dismissed), header, then the child, which scrolls when space runs out.
class AppSheet : public Gtk::Box {
 public:
  AppSheet(const std::string& title, const std::string& subtitle, Gtk::Widget& child,
           bool dismissible = true);
  bool hasGrabber() const { return _grabber != nullptr; }
  SheetHeader& header() { return *_header; }

 private:
  Gtk::Widget* _grabber = nullptr;
  SheetHeader* _header;
};

struct SheetActionProps {
  const AppIconData* icon = nullptr;
  std::string label{};
  std::function<void()> onTap{};
  bool danger = false;
  bool divider = false;
  bool busy = false;
};

// A row of a sheet's action list; not tappable while busy.
class SheetAction : public Surface {
 public:
  explicit SheetAction(SheetActionProps props);
  void setBusy(bool busy);
  bool busy() const { return _props.busy; }

 private:
  SheetActionProps _props;
  AppIcon* _icon = nullptr;
  Gtk::Spinner* _spinner;
};

}  // namespace zelk::ui
