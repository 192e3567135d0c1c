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

// One licence source for the three bundled font families, loading their
// licence texts only when asked.
void registerFontLicenses(AssetLoader load);

// Makes the font files in dir available to this process through fontconfig
// (and so to Pango). False when fontconfig refused the directory.
bool registerBundledFonts(const std::string& dir);

// The last resort for errors nobody else handled: exceptions escaping GTK
// signal handlers, and uncaught errors of the process.
void installErrorHooks();

// "Uncaught error: {error}" followed by a line break and the stack trace.
void reportUncaughtError(std::exception_ptr error);

// The text of an exception as it is reported.
std::string errorText(std::exception_ptr error);

}  // namespace zelk::ui
