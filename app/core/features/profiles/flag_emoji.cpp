/*
 * Turns a server's host or name into a flag, a country code or a name without flags.
 * countryCodeFor first asks flagEmojiForHost and converts the answer back with codeFromFlag; the
 * globe is no regional indicator, so an unmatched host yields nothing there and codeFromText
 * searches the name instead. The readers walk UTF-8 text with text::nextCodePoint, which moves the
 * position past the character it returns.
 */
#include "core/features/profiles/flag_emoji.hpp"

#include "core/utils/text.hpp"

namespace zelk {
namespace {

constexpr char32_t kRegionalOffset = 0x1F1A5;  // U+1F1E6 - 'A'
constexpr const char* kGlobe = "\U0001F310";

struct HostCountry {
  std::string_view code;
  std::string_view flag;  // country letters
};

// The order decides when a host matches several rows: "us-nl.example.de" fits both "nl" and "de"
// and gets NL, the earlier row. Codes are in lower case because the host is lowered before the
// search.
constexpr HostCountry kHostTable[] = {
    {"nl", "NL"}, {"de", "DE"}, {"us", "US"}, {"fi", "FI"}, {"se", "SE"}, {"fr", "FR"},
    {"gb", "GB"}, {"uk", "GB"}, {"jp", "JP"}, {"sg", "SG"}, {"ru", "RU"}, {"tr", "TR"},
    {"kz", "KZ"}, {"ca", "CA"}, {"au", "AU"}, {"in", "IN"},
};

// Shifts each letter by a fixed distance: 'D' (0x44) becomes U+1F1E9. Letters outside A to Z would
// land outside the regional range.
std::string flagOf(std::string_view letters) {
  std::string out;
  for (const char c : letters) text::appendUtf8(out, static_cast<char32_t>(c) + kRegionalOffset);
  return out;
}

bool contains(std::string_view host, char separator, std::string_view code) {
  for (size_t at = host.find(separator); at != std::string_view::npos;
       at = host.find(separator, at + 1)) {
    // Compares the start of the rest, not a whole label, so "node-de1.example" matches "de". When
    // the separator is the last character, the rest is empty and does not match.
    if (host.substr(at + 1).starts_with(code)) return true;
  }
  return false;
}

}  // namespace

bool _isRegional(char32_t codePoint) {
  return codePoint >= 0x1F1E6 && codePoint <= 0x1F1FF;
}

std::string displayNameFor(const Profile& profile) {
  std::string withoutFlags;
  withoutFlags.reserve(profile.name.size());
  const std::string_view name = profile.name;
  for (size_t pos = 0; pos < name.size();) {
    const size_t start = pos;
    if (!_isRegional(text::nextCodePoint(name, pos))) {
      withoutFlags.append(name.substr(start, pos - start));
    }
  }
  std::string clean = text::collapseWhiteSpace(withoutFlags);
  return clean.empty() ? profileProtocolLabel(profile.protocol) : clean;
}

std::string flagEmojiForHost(std::string_view host) {
  const std::string lower = text::lower(host);
  for (const auto& [code, letters] : kHostTable) {
    if (contains(lower, '.', code) || contains(lower, '-', code) || lower.ends_with(code)) {
      return flagOf(letters);
    }
  }
  return kGlobe;
}

std::optional<std::string> codeFromFlag(std::string_view text) {
  size_t pos = 0;
  char32_t cps[2];
  for (char32_t& cp : cps) {
    if (pos >= text.size()) return std::nullopt;
    cp = text::nextCodePoint(text, pos);
    if (!_isRegional(cp)) return std::nullopt;
  }
  // Text left over after two symbols means the input is more than one flag.
  if (pos != text.size()) return std::nullopt;
  return std::string{static_cast<char>(cps[0] - kRegionalOffset),
                     static_cast<char>(cps[1] - kRegionalOffset)};
}

std::optional<std::string> codeFromText(std::string_view text) {
  bool previousRegional = false;
  size_t previousStart = 0;
  for (size_t pos = 0; pos < text.size();) {
    const size_t start = pos;
    const bool regional = _isRegional(text::nextCodePoint(text, pos));
    if (regional && previousRegional) {
      // The slice runs from the start of the previous symbol to the end of this one, so
      // codeFromFlag receives exactly two symbols.
      return codeFromFlag(text.substr(previousStart, pos - previousStart));
    }
    previousRegional = regional;
    previousStart = start;
  }
  return std::nullopt;
}

std::optional<std::string> countryCodeFor(const Profile& profile) {
  if (auto code = codeFromFlag(flagEmojiForHost(profile.host))) return code;
  return codeFromText(profile.name);
}

}  // namespace zelk
