#include "my_application.h"
#include "platform/project.h"

int main(int argc, char** argv) {
  // The module chooses the message language before GTK reads it.
  zelk_project_prepare_module();
  g_autoptr(MyApplication) app = my_application_new();
  return g_application_run(G_APPLICATION(app), argc, argv);
}
