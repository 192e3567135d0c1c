/*
 * Chooses plural forms and fills placeholders for the message catalogues. pluralText relies on
 * pluralFormFor for the form, while valueText and codeText wrap fill into functions that can be
 * stored in a message struct.
 */
#include "core/l10n/plural.hpp"

namespace zelk {

PluralForm pluralFormFor(std::string_view localeName, int64_t n) {
  // Only the exact name "ru" selects the Russian rule; "ru_RU" would get the English one.
  if (localeName != "ru") return n == 1 ? PluralForm::one : PluralForm::other;
  if (n == 1) return PluralForm::one;
  const int64_t a = n < 0 ? -n : n;
  // The last two digits single out the teens: 21 and 101 are one, 11 is many, 22 is few, 12 and
  // 112 are many, and 0 is many.
  const int64_t mod10 = a % 10, mod100 = a % 100;
  if (mod10 == 1 && mod100 != 11) return PluralForm::one;
  if (mod10 >= 2 && mod10 <= 4 && (mod100 < 12 || mod100 > 14)) return PluralForm::few;
  return PluralForm::many;
}

std::string pluralText(std::string_view localeName, int64_t n, std::string_view one,
                       std::string_view few, std::string_view many, std::string_view other) {
  switch (pluralFormFor(localeName, n)) {
    case PluralForm::one:
      return std::string(one);
    case PluralForm::few:
      return std::string(few);
    case PluralForm::many:
      return std::string(many);
    case PluralForm::other:
      break;
  }
  return std::string(other);
}

// Searches only the template and writes to a separate string, so an inserted value that contains
// "{name}" is not expanded again. A template without the placeholder comes back unchanged.
std::string fill(std::string_view text, std::string_view name, std::string_view value) {
  const std::string needle = "{" + std::string(name) + "}";
  std::string out;
  size_t from = 0;
  for (size_t at; (at = text.find(needle, from)) != std::string_view::npos;
       from = at + needle.size()) {
    out.append(text.substr(from, at - from));
    out.append(value);
  }
  out.append(text.substr(from));
  return out;
}

// Both parameters are const char*, so swapping them compiles; the name comes first. The pointers
// are kept, not the characters, which calls for string literals.
std::function<std::string(const std::string&)> valueText(const char* name, const char* text) {
  return [name, text](const std::string& value) { return zelk::fill(text, name, value); };
}

std::function<std::string(int)> codeText(const char* text) {
  return [text](int code) { return zelk::fill(text, "code", std::to_string(code)); };
}

}  // namespace zelk
