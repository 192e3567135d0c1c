#include "ui/startup.hpp"

#include <execinfo.h>
#include <fontconfig/fontconfig.h>
#include <glib.h>
#include <glibmm/exception.h>
#include <glibmm/exceptionhandler.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <cstdio>
#include <cstdlib>

#include "core/async/task_scope.hpp"
#include "core/l10n/l10n.hpp"
#include "core/storage/kv_store.hpp"
#include "core/storage/paths.hpp"
#include "core/utils/errors.hpp"
#include "ui/license_registry.hpp"

namespace zelk::ui {
namespace {

struct FontLicense {
  const char* family;
  const char* key;
};

constexpr FontLicense kFontLicenses[] = {
    {"Inter", "assets/fonts/Inter-OFL.txt"},
    {"Space Grotesk", "assets/fonts/SpaceGrotesk-OFL.txt"},
    {"JetBrains Mono", "assets/fonts/JetBrainsMono-OFL.txt"},
};

constexpr const char* kFrameworkErrorPrefix = "UI error: ";

// Our texts are UTF-8 whatever the locale says (g_printerr would convert them).
void printLine(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

std::string stackTrace() {
  void* frames[64];
  const int count = backtrace(frames, 64);
  char** symbols = backtrace_symbols(frames, count);
  std::string trace;
  for (int i = 0; symbols != nullptr && i < count; ++i) {
    trace += "#" + std::to_string(i) + " " + symbols[i] + "\n";
  }
  std::free(symbols);
  return trace;
}

// Called by glibmm inside its catch block when a signal handler throws; the
// process goes on.
void onFrameworkError() {
  const std::string text = errorText(std::current_exception());
  g_warning("Unhandled exception in a signal handler: %s", text.c_str());
  printLine(kFrameworkErrorPrefix + text + "\n");
}

// Errors that escaped everything: printed, and the process goes on.
void onUncaughtError(std::exception_ptr error) {
  printLine("Uncaught error: " + errorText(error) + "\n" + stackTrace());
}

// An exception thrown through C code (a GTK callback) cannot be survived; it
// is still reported the same way before the process ends.
[[noreturn]] void onTerminate() {
  if (auto error = std::current_exception()) {
    reportUncaughtError(error);
  } else {
    printLine("Uncaught error: terminate without an exception\n" + stackTrace());
  }
  std::abort();
}

}  // namespace

void prepareToolkitLanguage() {
  keepSystemPreferredLocales();
  const auto stored = KvStore::peekString(paths::applicationSupportDir() + "/" + KvStore::kFileName,
                                          "app_language");
  if (stored != "ru" && stored != "en") return;  // the system's language: nothing to change
  for (const auto& [name, value] : toolkitLanguageEnvironment(*stored, &g_getenv)) {
    g_setenv(name.c_str(), value.c_str(), TRUE);
  }
}

void registerFontLicenses(AssetLoader load) {
  LicenseRegistry::addLicense([load = std::move(load)] {
    std::vector<LicenseEntry> entries;
    for (const auto& font : kFontLicenses) entries.push_back({{font.family}, load(font.key)});
    return entries;
  });
}

bool registerBundledFonts(const std::string& dir) {
  // A directory (not file by file) lets fontconfig keep a cache of it, so
  // later starts do not parse the font files again.
  if (!FcConfigAppFontAddDir(nullptr, reinterpret_cast<const FcChar8*>(dir.c_str()))) return false;
  PangoFontMap* map = pango_cairo_font_map_get_default();
  if (PANGO_IS_FC_FONT_MAP(map)) pango_fc_font_map_config_changed(PANGO_FC_FONT_MAP(map));
  return true;
}

void installFrameworkErrorHook() {
  Glib::add_exception_handler(&onFrameworkError);
}

void installUncaughtErrorHook() {
  setUncaughtErrorHook(&onUncaughtError);
  std::set_terminate(&onTerminate);
}

std::string errorText(std::exception_ptr error) {
  if (!error) return "null";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return textForm(e);
  } catch (const Glib::Exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace zelk::ui
