/*
 * Puts the rules for share links on top of the uri helpers, which report failure by an empty
 * optional; here that becomes a LinkFormatError. A caller gets the raw parts from parseLinkUri,
 * hands the query to readQuery and looks values up with param or firstPresent. The remaining
 * functions split, render and shorten values and need no link.
 */
#include "core/utils/link_text.hpp"

#include <nlohmann/json.hpp>

#include "core/utils/text.hpp"
#include "core/utils/uri.hpp"

namespace zelk::linktext {

LinkUri parseLinkUri(std::string_view link) {
  auto parsed = uri::parse(link);
  if (!parsed || !parsed->hasAuthority) throw LinkFormatError("Invalid URI");
  return LinkUri{std::move(parsed->userInfo), std::move(parsed->host), parsed->port,
                 parsed->query.value_or("")};
}

std::string decodeLenient(std::string_view text, bool plusToSpace) {
  auto decoded = uri::decodeComponent(text, plusToSpace);
  if (!decoded) throw LinkFormatError("Invalid UTF-8 in a percent escape");
  return std::move(*decoded);
}

LinkParams readQuery(std::string_view query) {
  const auto parameters = uri::queryParameters(query, true);
  if (!parameters) throw LinkFormatError("Invalid UTF-8 in a percent escape");
  LinkParams params;
  // back() is the last value written for the name and relies on each listed name having at least
  // one.
  for (const auto& [key, values] : *parameters) params[key] = values.back();
  return params;
}

std::optional<std::string> param(const LinkParams& params, std::string_view key) {
  const auto it = params.find(key);
  if (it == params.end()) return std::nullopt;
  return it->second;
}

std::string firstPresent(const LinkParams& params, std::initializer_list<std::string_view> keys) {
  // The order of `keys` decides, not the order in the link.
  for (std::string_view key : keys) {
    const auto it = params.find(key);
    if (it != params.end()) return it->second;
  }
  return "";
}

// The pieces are views into `text` and are valid only as long as its characters are.
std::vector<std::string_view> splitWords(std::string_view text, std::string_view separators) {
  std::vector<std::string_view> words;
  size_t wordStart = 0;
  for (size_t i = 0; i < text.size();) {
    const size_t at = i;
    // Moves `i` past the whole code point, which is why the loop has no step of its own; `at`
    // keeps where it began.
    const char32_t cp = text::nextCodePoint(text, i);
    const bool separator =
        (cp < 0x80 && separators.find(static_cast<char>(cp)) != std::string_view::npos) ||
        text::isWhiteSpace(cp);
    if (separator) {
      // Adjacent separators give no empty word: in "a, b" the space starts where the next word
      // would, so nothing is added.
      if (at > wordStart) words.push_back(text.substr(wordStart, at - wordStart));
      wordStart = i;
    }
  }
  if (wordStart < text.size()) words.push_back(text.substr(wordStart));
  return words;
}

std::string jsonText(const nlohmann::ordered_json& value) {
  if (value.is_string()) return value.get<std::string>();
  // The replace handler puts U+FFFD for invalid UTF-8, where the default one throws.
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string clip(std::string_view value, size_t max) {
  if (value.size() <= max) return std::string(value);
  // `max` counts bytes. The cut moves back while it would fall inside a UTF-8 character: with
  // two-byte letters and max 3 it moves to 2.
  size_t cut = max;
  while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80) --cut;
  return std::string(value.substr(0, cut)) + "…";
}

}  // namespace zelk::linktext
