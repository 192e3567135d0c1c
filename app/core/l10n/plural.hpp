#pragma once
// Plural forms of the two catalogues.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace zelk {

enum class PluralForm { one, few, many, other };

// English: one for 1, else other. Russian: one for 1; otherwise the standard
// Russian rule (…1 but not …11 -> one; …2-4 but not …12-14 -> few; else many).
PluralForm pluralFormFor(std::string_view localeName, int64_t n);

// Picks the text for n; English uses one/other, Russian one/few/many.
std::string pluralText(std::string_view localeName, int64_t n, std::string_view one,
                       std::string_view few, std::string_view many, std::string_view other);

// Replaces every "{name}" in the template with the value.
std::string fill(std::string_view text, std::string_view name, std::string_view value);

// A message with one value filled in for "{name}".
std::function<std::string(const std::string& value)> valueText(const char* name, const char* text);

// A message with an HTTP status filled in for "{code}".
std::function<std::string(int code)> codeText(const char* text);

}  // namespace zelk
