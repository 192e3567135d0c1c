/*
 * Creates the English and Russian catalogues and finds one by locale. A pick object passed to the
 * base constructor chooses the language for each section.
 */
#include "core/l10n/app_localizations.hpp"

#include "core/l10n/l10n.hpp"
#include "core/utils/errors.hpp"

namespace zelk {
namespace {

// The section argument is used only for its type, so one object can serve every section class.
struct PickEn {
  template <typename Section>
  Section operator()(const Section&) const { return Section::en(); }
};
struct PickRu {
  template <typename Section>
  Section operator()(const Section&) const { return Section::ru(); }
};

}  // namespace

AppLocalizationsEn::AppLocalizationsEn() : AppLocalizations("en", PickEn{}) {}
AppLocalizationsRu::AppLocalizationsRu() : AppLocalizations("ru", PickRu{}) {}

const AppLocalizations& lookupAppLocalizations(std::string_view locale) {
  // Both catalogues are built on the first call and live until the program exits, so returned
  // references stay valid.
  static const AppLocalizationsEn en;
  static const AppLocalizationsRu ru;
  const std::string code = canonicalLanguageCode(locale);
  if (code == "en") return en;
  if (code == "ru") return ru;
  throw StateError("AppLocalizations.delegate failed to load unsupported locale \"" +
                   std::string(locale) + "\".");
}

bool isSupportedLocale(std::string_view locale) {
  const std::string code = canonicalLanguageCode(locale);
  // Keep these codes in step with lookupAppLocalizations, which throws for others.
  return code == "en" || code == "ru";
}

}  // namespace zelk
