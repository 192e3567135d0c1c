#pragma once
// Runs the grant of the core's capabilities for a control of the settings
// area and shows its answer in a snack bar: the step's own message, or
// "Permissions granted" when it answered nothing. The grant runs on the
// overlay host's scope, so a password dialog is never torn down because the
// page was rebuilt; the answer is shown only while `anchor` is still
// mounted (a page hidden behind another tab still is).
#include <gtkmm/widget.h>

#include <functional>
#include <memory>

#include "core/async/task_scope.hpp"
#include "core/features/settings/core_files.hpp"

namespace zelk::ui {

class GrantAction {
 public:
  explicit GrantAction(PrivilegedTools tools) : _tools(std::move(tools)) {}
  ~GrantAction();

  // Starts the grant unless one is running; `done` runs after the answer was
  // shown (only while the anchor is mounted).
  void run(Gtk::Widget& anchor, std::function<void()> done = {});
  bool running() const { return *_running; }
  const PrivilegedTools& tools() const { return _tools; }

 private:
  PrivilegedTools _tools;
  std::shared_ptr<bool> _running = std::make_shared<bool>(false);
  TaskScope _fallback;  // when the anchor has no overlay host around it
};

}  // namespace zelk::ui
