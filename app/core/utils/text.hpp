#pragma once
// Small text rules that every parser of outside input shares, so that links,
// headers and names agree on what white space and an integer are.
// White space is Unicode White_Space plus U+FEFF (the byte-order mark that
// editors leave at the start of pasted text).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelk::text {

// The code point at `pos`, advancing `pos` past it. A malformed sequence
// gives U+FFFD and advances one byte.
char32_t nextCodePoint(std::string_view s, size_t& pos);
void appendUtf8(std::string& out, char32_t cp);

bool isWhiteSpace(char32_t cp);

std::string_view trim(std::string_view s);
std::string removeWhiteSpace(std::string_view s);
// Every run of white space becomes one space; the ends are trimmed.
std::string collapseWhiteSpace(std::string_view s);

// An optional "+" or "-" and ASCII digits, within 64 bits; nothing else.
std::optional<int64_t> parseInt(std::string_view s);

std::string asciiLower(std::string_view s);
bool startsWithIgnoringAsciiCase(std::string_view s, std::string_view prefix);
// Unicode lower case, code point by code point (for values people type).
std::string lower(std::string_view s);

// Orders texts by their UTF-16 code units, as the ids of older releases were
// ordered (differs from byte order only above U+FFFF).
bool lessByUtf16(std::string_view a, std::string_view b);

}  // namespace zelk::text
