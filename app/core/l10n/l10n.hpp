#pragma once
// Which of the two languages is active: the user's explicit choice, or one
// derived from the system's preferred languages. Notifies when it changes.
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/async/change_notifier.hpp"
#include "core/l10n/app_localizations.hpp"

namespace zelk {

enum class AppLanguage { system, ru, en };

const char* appLanguageName(AppLanguage language);  // "system", "ru", "en"

// The language code of a locale name ("ru_RU.UTF-8" -> "ru"), deprecated codes
// replaced by their current ones.
std::string canonicalLanguageCode(std::string_view locale);

// The locale ("ru" or "en") that a list of preferred system locales asks for.
std::string resolveSystemLocale(const std::vector<std::string>& preferred);

// The system's preferred locales as GLib reports them from the environment
// (LANGUAGE, LC_ALL, LC_MESSAGES, LANG), or as they were when
// keepSystemPreferredLocales() was called.
std::vector<std::string> systemPreferredLocales();
// Freezes the answer above before the program changes its own environment
// (see toolkitLanguageEnvironment), so "system" still means the system's;
// false goes back to reading the environment.
void keepSystemPreferredLocales(bool keep = true);

// What to set in the environment before the toolkit starts so that its own
// texts speak `language` ("ru" or "en"): LANGUAGE, and, where the messages
// locale is plain C or POSIX (under which no catalogue loads at all),
// C.UTF-8 in LC_ALL when that is set, else in LC_MESSAGES. `get` reads a
// variable (null when unset).
std::vector<std::pair<std::string, std::string>> toolkitLanguageEnvironment(
    std::string_view language, const std::function<const char*(const char*)>& get);

class L10n : public ChangeNotifier {
 public:
  static L10n& instance();
  // The catalogue of the active locale.
  static const AppLocalizations& s() { return lookupAppLocalizations(instance().locale()); }

  void load();
  void setLanguage(AppLanguage language);
  // Re-reads the system locales (called when they change); true if the locale changed.
  bool resolve();

  AppLanguage language() const { return _language; }
  const std::string& locale() const { return _locale; }

  // Tests: back to the initial state (system, "ru") without notifying.
  void resetForTests();

 private:
  std::string _systemLocale() const;

  AppLanguage _language = AppLanguage::system;
  std::string _locale = "ru";
};

}  // namespace zelk
