// The application module's entry: prepares the process in a fixed order and
// starts the root view.
#include <gio/gio.h>
#include <gtkmm/main.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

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

void setUpWindow(zelk::platform::WindowManager& windows) {
  windows.ensureInitialized();
  zelk::platform::WindowOptions options;
  options.size = zelk::platform::WindowSize{420, 760};
  options.minimumSize = zelk::platform::WindowSize{360, 600};
  options.center = true;
  options.title = "Dovo VUR";
  options.titleBarStyle = zelk::platform::TitleBarStyle::normal;
  options.windowButtonVisibility = true;
  windows.waitUntilReadyToShow(options, [&windows] {
    windows.show();
    windows.focus();
  });
}

// One process at a time writes the settings and runs the core; a second start
// (or one beside a running zelkctl) leaves them alone and ends.
void holdStoreLock() {
  try {
    if (zelk::StoreLock::holdForProcess()) return;
  } catch (const std::exception& e) {
    g_warning("The settings lock cannot be taken: %s", e.what());
    return;  // an unwritable folder: the store reports its own failures
  }
  zelk::L10n::instance()._resolve();
  std::fprintf(stderr, "%s\n", zelk::L10n::s().storeLocked.c_str());
  std::exit(1);
}

// Changes are written on a worker; the last of them reaches the disk before
// the process ends, however the window went (closed, or "Exit" in the tray).
void flushStoreAtShutdown() {
  GApplication* application = g_application_get_default();
  if (application == nullptr) return;  // no application object: the store flushes as it is destroyed
  g_signal_connect(application, "shutdown",
                   G_CALLBACK(+[](GApplication*, gpointer) { zelk::KvStore::flushInstance(); }),
                   nullptr);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void zelk_module_main(
    zelk::platform::ModuleHost* host, char** arguments) {
  using namespace zelk;
  Gtk::Main::init_gtkmm_internals();

  ui::registerFontLicenses([host](std::string_view key) { return readAsset(*host, key); });
  if (!ui::registerBundledFonts(host->assetPath("assets/fonts"))) {
    g_warning("The bundled fonts could not be registered");
  }

  holdStoreLock();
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
