// The application module's entry: prepares the process in a fixed order and
// starts the root view.
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <gtkmm/main.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>

#include "core/l10n/l10n.hpp"
#include "core/storage/kv_store.hpp"
#include "core/storage/store_lock.hpp"
#include "core/utils/tv_detector.hpp"
#include "platform/module_host.hpp"
#include "platform/window_manager.hpp"
#include "ui/app.hpp"
#include "ui/startup.hpp"

namespace {

std::string readAsset(const zelk::platform::ModuleHost& host, std::string_view key) {
  const std::string path = host.assetPath(key);
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("Cannot open asset " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// scripts/demo runs the program with the stand-in core in a throwaway
// profile; the title says so, so nobody takes it for a real connection.
std::string windowTitle() {
  const char* demo = std::getenv("ZELK_DEMO");
  if (demo != nullptr && std::string_view(demo) == "1") {
    return "Dovo VUR — demo: stand-in core, no traffic leaves this machine";
  }
  return "Dovo VUR";
}

void setUpWindow(zelk::platform::WindowManager& windows) {
  windows.ensureInitialized();
  zelk::platform::WindowOptions options;
  options.size = zelk::platform::WindowSize{420, 760};
  options.minimumSize = zelk::platform::WindowSize{360, 600};
  options.center = true;
  options.title = windowTitle();
  options.titleBarStyle = zelk::platform::TitleBarStyle::normal;
  options.windowButtonVisibility = true;
  windows.waitUntilReadyToShow(options, [&windows] {
    windows.show();
    windows.focus();
  });
}

// One process at a time writes the settings and runs the core. A second start
// normally hands over to the running instance before it gets here; one that
// still finds the lock held (no session bus, a running instance that does not
// answer, or a zelkctl command) says so in a dialog and ends once it is closed.
bool holdStoreLock() {
  try {
    if (zelk::StoreLock::holdForProcess()) return true;
  } catch (const std::exception& e) {
    g_warning("The settings lock cannot be taken: %s", e.what());
    return true;  // an unwritable folder: the store reports its own failures
  }
  // The store is not open: the language comes from the environment alone.
  zelk::L10n::instance().resolve();
  const std::string& text = zelk::L10n::s().storeLocked;
  std::fprintf(stderr, "%s\n", text.c_str());
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
                                             GTK_BUTTONS_CLOSE, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "Dovo VUR");
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkWidget* self, int, gpointer) {
                     gtk_widget_destroy(self);
                     std::exit(1);
                   }),
                   nullptr);
  gtk_widget_show(dialog);
  return false;
}

// Changes are written on a worker; the last of them reaches the disk before
// the process ends, however the window went (closed, or "Exit" in the tray).
void flushStoreAtShutdown() {
  GApplication* application = g_application_get_default();
  if (application == nullptr)
    return;  // no application object: the store flushes as it is destroyed
  g_signal_connect(application, "shutdown",
                   G_CALLBACK(+[](GApplication*, gpointer) { zelk::KvStore::flushInstance(); }),
                   nullptr);
}

}  // namespace

// Run by the runner before GTK starts, while no other thread exists.
extern "C" __attribute__((visibility("default"))) void zelk_module_prepare() {
  zelk::ui::prepareToolkitLanguage();
}

extern "C" __attribute__((visibility("default"))) void zelk_module_main(
    zelk::platform::ModuleHost* host, char** arguments) {
  using namespace zelk;
  Gtk::Main::init_gtkmm_internals();

  ui::registerFontLicenses([host](std::string_view key) { return readAsset(*host, key); });
  if (!ui::registerBundledFonts(host->assetPath("assets/fonts"))) {
    g_warning("The bundled fonts could not be registered");
  }

  if (!holdStoreLock()) return;  // the window stays hidden; the dialog ends the process
  KvStore::init();
  flushStoreAtShutdown();
  L10n::instance().load();
  TvDetector::isTV();

  auto* windows = host->plugin<platform::WindowManager>();
  if (windows != nullptr) {
    setUpWindow(*windows);
    windows->setPreventClose(true);
  } else {
    g_warning("No window manager plug-in: the window keeps the runner's defaults");
  }

  ui::installFrameworkErrorHook();
  ui::installUncaughtErrorHook();

  std::vector<std::string> args;
  for (char** a = arguments; a != nullptr && *a != nullptr; ++a) args.emplace_back(*a);
  ui::App::start(*host, std::move(args));
}
