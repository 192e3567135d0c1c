#pragma once
// Reading JSON that comes from outside (share links, subscription bodies and
// headers, account and update answers, stored values). Nesting is limited:
// the JSON writer and the value's own clean-up recurse once per level, so a
// few hundred kilobytes of "[[[[..." would otherwise end the program.
// Text nested deeper than kMaxDepth is refused exactly as malformed JSON is.
#include <nlohmann/json.hpp>
#include <string_view>

namespace zelk::jsonread {

// Far more than any answer, link or stored record of ours uses.
inline constexpr int kMaxDepth = 64;

// True when arrays and objects in `text` nest deeper than `limit` (brackets
// inside strings do not count). The text need not be valid JSON.
bool nestsDeeperThan(std::string_view text, int limit = kMaxDepth);

// The value, or a discarded value (is_discarded()) for text that is not JSON
// or nests too deep; never throws.
nlohmann::ordered_json parseOrDiscarded(std::string_view text);

// The value; throws nlohmann::json::parse_error for text that is not JSON or
// nests too deep.
nlohmann::ordered_json parse(std::string_view text);

}  // namespace zelk::jsonread
