#pragma once
// The logs page: the VPN log and the core's error log tail, with refresh,
// copy all, clear, and the core's log file opened in the default application.
#include <gtkmm/box.h>

#include "core/async/task_scope.hpp"
#include "core/services/logs_model.hpp"

namespace zelk::ui {

class AppButton;

class LogsScreen : public Gtk::Box {
 public:
  explicit LogsScreen(std::string coreLogFile = LogsModel::defaultCoreLogFile());

  // Reading the core log and launching its viewer happen off the loop's
  // turn: what they find is shown when they end, if the screen is still there.
  void refresh();
  void copyAll();
  void clear();
  void openCoreLog();
  // Reads and launches not yet ended (tests wait for them).
  size_t pendingWork() const { return _work.size(); }

  AppButton& copyButton() { return *_copy; }
  AppButton& clearButton() { return *_clear; }
  const LogsModel& model() const { return _model; }

 private:
  void showEntries();
  Task<void> load(bool refresh);
  Task<void> launchViewer(std::string path);

  LogsModel _model;
  AppButton* _copy = nullptr;
  AppButton* _clear = nullptr;
  Gtk::Box* _list = nullptr;
  TaskScope _work;  // declared last: closed first, before the widgets it shows into go
};

}  // namespace zelk::ui
