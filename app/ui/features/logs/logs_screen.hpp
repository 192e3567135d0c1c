#pragma once
// The logs page: the VPN log and the core's error log tail, with refresh,
// copy all, clear, and the core's log file opened in the default application.
#include <gtkmm/box.h>

#include "core/services/logs_model.hpp"

namespace zelk::ui {

class AppButton;

class LogsScreen : public Gtk::Box {
 public:
  explicit LogsScreen(std::string coreLogFile = LogsModel::defaultCoreLogFile());

  void refresh();
  void copyAll();
  void clear();
  void openCoreLog();

  AppButton& copyButton() { return *_copy; }
  AppButton& clearButton() { return *_clear; }
  const LogsModel& model() const { return _model; }

 private:
  void showEntries();

  LogsModel _model;
  AppButton* _copy = nullptr;
  AppButton* _clear = nullptr;
  Gtk::Box* _list = nullptr;
};

}  // namespace zelk::ui
