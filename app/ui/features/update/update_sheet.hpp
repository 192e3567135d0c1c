#pragma once
// The update sheet, which offers a new version and runs the update with live
// progress, and the settings' version row, which checks on a tap.
#include <gtkmm/box.h>

#include <any>
#include <functional>

#include "core/async/change_notifier.hpp"
#include "core/async/loop.hpp"
#include "core/async/shared_result.hpp"
#include "core/theme/app_colors.hpp"

namespace zelk {
class UpdateController;
}

namespace zelk::ui {

class AppButton;
class AppRow;
class ModalRoute;

// Completes when the sheet closes. A mandatory update cannot be dismissed.
SharedResult<std::any> showUpdateSheet(Gtk::Widget& context, UpdateController& controller);

// The sheet's content; follows the controller.
class UpdateSheet : public Gtk::Box {
 public:
  UpdateSheet(UpdateController& controller, ModalRoute& route);
  AppButton& mainButton() { return *_main; }
  AppButton* laterButton() { return _later; }

 private:
  void rebuild();

  UpdateController& _controller;
  ModalRoute& _route;
  ChangeNotifier::ListenerHandle _listening;
  PostHandle _pending;
  AppButton* _main = nullptr;
  AppButton* _later = nullptr;
};

// The settings row with the running version. `controller` gives the
// controller, or null while it is being created.
class VersionRow : public Gtk::Box {
 public:
  VersionRow(std::function<UpdateController*()> controller, ColorRole iconColor);
  AppRow& row() { return *_row; }
  void tap();

 private:
  void rebuild();

  std::function<UpdateController*()> _controller;
  ColorRole _iconColor;
  ChangeNotifier::ListenerHandle _listening;
  UpdateController* _watched = nullptr;
  PostHandle _pending;
  AppRow* _row = nullptr;
  std::shared_ptr<int> _alive = std::make_shared<int>(0);
};

}  // namespace zelk::ui
