#pragma once
// The steps of the module's start-up that are more than one call.
#include <exception>
#include <functional>
#include <string>
#include <string_view>

namespace zelk::ui {

// Reads a packaged asset ("assets/fonts/Inter-OFL.txt") as text; throws when
// it cannot.
using AssetLoader = std::function<std::string(std::string_view key)>;

// Before GTK starts: the language stored in the settings (if one was chosen)
// becomes the message language of the process, so GTK's own texts (menus of
// text fields, standard buttons) follow the application's. Changing the
// environment later would race GLib's threads, so a language chosen while
// the program runs reaches these texts at its next start.
void prepareToolkitLanguage();

// One licence source for the three bundled font families, loading their
// licence texts only when asked.
void registerFontLicenses(AssetLoader load);

// Makes the font files in dir available to this process through fontconfig
// (and so to Pango). False when fontconfig refused the directory.
bool registerBundledFonts(const std::string& dir);

// The last resort for exceptions escaping GTK signal handlers (glibmm hands
// them here): a warning through GLib's log, then one line "UI error: {text}".
// The process goes on.
void installFrameworkErrorHook();

// The last resort for errors escaping spawned tasks and everything else:
// "Uncaught error: {error}", a line break and the stack trace; the process
// goes on where it can.
void installUncaughtErrorHook();

// The text of an exception as the hooks print it (glibmm's errors included).
std::string errorText(std::exception_ptr error);

}  // namespace zelk::ui
