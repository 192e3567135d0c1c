/*
 * Decides whether the interface speaks Russian or English and notifies listeners when that
 * changes. load() and setLanguage() both settle _language first and then go through resolve(),
 * which turns it into a locale and consults the system's list when the choice is system. That list
 * is the frozen copy if one was kept, otherwise GLib's answer, so the copy has to be taken before
 * the changes from toolkitLanguageEnvironment() are applied.
 */
#include "core/l10n/l10n.hpp"

#include <glib.h>

#include <algorithm>
#include <optional>

#include "core/storage/kv_store.hpp"

namespace zelk {
namespace {

constexpr const char* kLanguageKey = "app_language";

}  // namespace

const char* appLanguageName(AppLanguage language) {
  switch (language) {
    case AppLanguage::ru:
      return "ru";
    case AppLanguage::en:
      return "en";
    case AppLanguage::system:
      break;
  }
  return "system";
}

std::string canonicalLanguageCode(std::string_view locale) {
  // With no separator the search gives npos and substr() keeps the whole name. "IW_IL" is cut to
  // "IW", lowered to "iw" and replaced by "he".
  const size_t end = locale.find_first_of("_-.@");
  std::string code(locale.substr(0, end));
  std::transform(code.begin(), code.end(), code.begin(),
                 [](unsigned char c) { return static_cast<char>(g_ascii_tolower(c)); });
  // Deprecated ISO 639 codes, as locale types canonicalise them.
  static const std::pair<const char*, const char*> kReplaced[] = {
      {"iw", "he"}, {"in", "id"}, {"ji", "yi"}, {"jw", "jv"}, {"mo", "ro"}, {"tl", "fil"}};
  for (const auto& [old, current] : kReplaced) {
    if (code == old) return current;
  }
  return code;
}

std::string resolveSystemLocale(const std::vector<std::string>& preferred) {
  static const char* kRussianFamily[] = {"ru", "be", "kk", "ky", "tg", "uz"};
  // The first entry that matches decides and unknown ones are skipped: "de_DE", "kk_KZ", "en"
  // gives "ru".
  for (const auto& locale : preferred) {
    const std::string code = canonicalLanguageCode(locale);
    for (const char* ru : kRussianFamily) {
      if (code == ru) return "ru";
    }
    if (code == "en") return "en";
  }
  return "en";
}

namespace {

std::optional<std::vector<std::string>>& keptLocales() {
  static std::optional<std::vector<std::string>> kept;
  return kept;
}

}  // namespace

void keepSystemPreferredLocales(bool keep) {
  // The old copy has to go first, or systemPreferredLocales() would hand it back instead of
  // reading the environment.
  keptLocales().reset();
  if (keep) keptLocales() = systemPreferredLocales();
}

std::vector<std::pair<std::string, std::string>> toolkitLanguageEnvironment(
    std::string_view language, const std::function<const char*(const char*)>& get) {
  std::vector<std::pair<std::string, std::string>> changes{{"LANGUAGE", std::string(language)}};
  const auto set = [&](const char* name) {
    const char* value = get(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
  };
  const char* all = set("LC_ALL");
  // Empty variables count as unset: LC_MESSAGES="" with LANG="C" lands on "C" and adds
  // LC_MESSAGES=C.UTF-8.
  const char* messages = all ? all : set("LC_MESSAGES") ? set("LC_MESSAGES") : set("LANG");
  const std::string_view locale = messages ? messages : "";
  if (locale.empty() || locale == "C" || locale == "POSIX") {
    // LC_ALL outranks LC_MESSAGES, so when it is set the change must go there to have an effect.
    changes.emplace_back(all ? "LC_ALL" : "LC_MESSAGES", "C.UTF-8");
  }
  return changes;
}

std::vector<std::string> systemPreferredLocales() {
  if (keptLocales()) return *keptLocales();
  std::vector<std::string> out;
  for (const gchar* const* names = g_get_language_names(); *names != nullptr; ++names) {
    out.emplace_back(*names);
  }
  return out;
}

L10n& L10n::instance() {
  static L10n l10n;
  return l10n;
}

void L10n::load() {
  const auto stored = KvStore::instance().getString(kLanguageKey);
  _language = AppLanguage::system;
  if (stored == "ru") _language = AppLanguage::ru;
  if (stored == "en") _language = AppLanguage::en;
  resolve();
}

void L10n::setLanguage(AppLanguage language) {
  if (language == _language) return;
  _language = language;
  if (language == AppLanguage::system) {
    // The system choice is stored as a missing key, which load() reads back as system.
    KvStore::instance().remove(kLanguageKey);
  } else {
    KvStore::instance().setString(kLanguageKey, appLanguageName(language));
  }
  // resolve() has already notified if the locale changed. Going from system to ru while the locale
  // is "ru" changes just the choice, which is announced here.
  if (!resolve()) notifyListeners();
}

bool L10n::resolve() {
  std::string target = _language == AppLanguage::en   ? "en"
                       : _language == AppLanguage::ru ? "ru"
                                                      : _systemLocale();
  if (target == _locale) return false;
  // Assigned before notifying, so listeners that call locale() see the new value.
  _locale = std::move(target);
  notifyListeners();
  return true;
}

std::string L10n::_systemLocale() const {
  return resolveSystemLocale(systemPreferredLocales());
}

void L10n::resetForTests() {
  _language = AppLanguage::system;
  _locale = "ru";
}

}  // namespace zelk
