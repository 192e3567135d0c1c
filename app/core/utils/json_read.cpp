/*
 * Scans the raw text for nesting depth before the JSON library sees it, so a value that is too
 * deep is never built. Both parse functions share this scan and differ only in how they report a
 * refusal.
 */
#include "core/utils/json_read.hpp"

#include <string>

namespace zelk::jsonread {

bool nestsDeeperThan(std::string_view text, int limit) {
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;  // the escaped character cannot end the string
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        inString = true;
        break;
      case '[':
      case '{':
        // With the limit at 64, the 64th open bracket passes and the 65th ends the scan.
        if (++depth > limit) return true;
        break;
      case ']':
      case '}':
        // Stopping at 0 keeps stray closing brackets from offsetting later opening ones.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return false;
}

nlohmann::ordered_json parseOrDiscarded(std::string_view text) {
  if (nestsDeeperThan(text)) return nlohmann::ordered_json(nlohmann::ordered_json::value_t::discarded);
  return nlohmann::ordered_json::parse(text, nullptr, false);
}

nlohmann::ordered_json parse(std::string_view text) {
  if (nestsDeeperThan(text)) {
    // 101 is the id the library gives its own syntax errors, so handlers see the same type and id.
    throw nlohmann::ordered_json::parse_error::create(
        101, 0, "nesting deeper than " + std::to_string(kMaxDepth) + " levels",
        static_cast<const nlohmann::ordered_json*>(nullptr));
  }
  return nlohmann::ordered_json::parse(text);
}

}  // namespace zelk::jsonread
