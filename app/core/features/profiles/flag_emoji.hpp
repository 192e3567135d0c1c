#pragma once
// One way for every screen to show a server: a clean display name and a
// two-letter country code, taken from the host name when it reveals a
// country, else from a flag emoji in the server's name. Pure functions.
#include <optional>
#include <string>
#include <string_view>

#include "core/features/profiles/profile.hpp"

namespace zelk {

// The name without flag letters and with white space runs collapsed; the
// protocol's label when nothing is left.
std::string displayNameFor(const Profile& profile);

// Two upper-case letters, or nothing.
std::optional<std::string> countryCodeFor(const Profile& profile);

// The flag of the first country code in the host (".de", "-de" or a host
// ending in "de", in a fixed order of countries), or the globe U+1F310.
std::string flagEmojiForHost(std::string_view host);

// The letters of a text that is exactly one flag (two regional indicators).
std::optional<std::string> codeFromFlag(std::string_view text);

// The letters of the first flag anywhere in the text.
std::optional<std::string> codeFromText(std::string_view text);

// Regional indicator symbols U+1F1E6..U+1F1FF ("A".."Z").
bool _isRegional(char32_t codePoint);

}  // namespace zelk
