#pragma once
// Which of the two languages is active: the user's explicit choice, or one
// derived from the system's preferred languages. Notifies when it changes.
#include <string>
#include <string_view>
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
// (LANGUAGE, LC_ALL, LC_MESSAGES, LANG).
std::vector<std::string> systemPreferredLocales();

class L10n : public ChangeNotifier {
 public:
  static L10n& instance();
  // The catalogue of the active locale.
  static const AppLocalizations& s() { return lookupAppLocalizations(instance().locale()); }

  void load();
  void setLanguage(AppLanguage language);
  // Re-reads the system locales (called when they change); true if the locale changed.
  bool _resolve();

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
