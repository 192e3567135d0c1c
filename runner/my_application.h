#pragma once
// The GTK application object of the runner.
#include <gtk/gtk.h>

G_DECLARE_FINAL_TYPE(MyApplication, my_application, MY, APPLICATION, GtkApplication)

// A new application, with the program name set to the application id.
MyApplication* my_application_new();
