#pragma once
// The country codes (upper case, matched exactly) that ship a flag image
// "assets/flags/{code in lower case}.png".
#include <array>
#include <string_view>

namespace zelk {

inline constexpr auto kFlagCodes = std::to_array<std::string_view>(
    {"AE", "AM", "AT", "AU", "AZ", "BE", "BG", "BR", "BY", "CA", "CH", "CY", "CZ", "DE",
     "DK", "EE", "ES", "FI", "FR", "GB", "GE", "GR", "HK", "HR", "HU", "IE", "IL", "IN",
     "IS", "IT", "JP", "KG", "KR", "KZ", "LT", "LU", "LV", "MD", "NL", "NO", "PL", "PT",
     "RO", "RS", "RU", "SE", "SG", "SI", "SK", "TR", "UA", "US", "UZ"});

bool hasFlag(std::string_view code);

}  // namespace zelk
