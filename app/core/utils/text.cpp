/*
 * Decodes UTF-8 one code point at a time and builds trimming, white-space removal, lower-casing
 * and UTF-16 ordering on that decoder. nextCodePoint moves the caller's position forward by at
 * least one byte, so the loops that use it end on malformed input too. trim returns a view into
 * its argument and is valid only while those bytes live; the other text results are fresh strings.
 */
#include "core/utils/text.hpp"

#include <glib.h>

#include <limits>

namespace zelk::text {

// `pos` must be below `s.size()`: the first byte is read without a check.
char32_t nextCodePoint(std::string_view s, size_t& pos) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = byte(pos);
  if (c < 0x80) {
    ++pos;
    return c;
  }
  size_t n = 0;
  char32_t cp = 0;
  // These bounds hold for the second byte alone. They shut out overlong forms (E0, F0), surrogates
  // (ED) and values above U+10FFFF (F4).
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2, cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3, cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4, cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  }
  // `n` is still 0 for a stray continuation byte, C0, C1 and F5 upwards. The length test must
  // precede the reads of `pos + 1`.
  if (n == 0 || pos + n > s.size() || byte(pos + 1) < lo || byte(pos + 1) > hi) {
    ++pos;
    return 0xFFFD;
  }
  for (size_t k = 1; k < n; ++k) {
    const unsigned char b = byte(pos + k);
    if (b < 0x80 || b > 0xBF) {
      ++pos;
      return 0xFFFD;
    }
    // Each continuation byte adds six bits: C3 A9 gives 0x03, then 0x03 << 6 | 0x29 = 0xE9.
    cp = (cp << 6) | (b & 0x3F);
  }
  pos += n;
  return cp;
}

void appendUtf8(std::string& out, char32_t cp) {
  char buf[6];
  const int n = g_unichar_to_utf8(static_cast<gunichar>(cp), buf);
  out.append(buf, static_cast<size_t>(n));
}

bool isWhiteSpace(char32_t cp) {
  if (cp <= 0x20) return cp == 0x20 || (cp >= 0x09 && cp <= 0x0D);
  if (cp < 0x85) return false;
  return cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) ||
         cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000 ||
         cp == 0xFEFF;
}

namespace {
bool isAsciiSpace(unsigned char c) {
  return c == ' ' || (c >= 0x09 && c <= 0x0D);
}
}  // namespace

std::string_view trim(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    const auto c = static_cast<unsigned char>(s[start]);
    if (c < 0x80) {
      if (!isAsciiSpace(c)) break;
      ++start;
      continue;
    }
    size_t next = start;
    if (!isWhiteSpace(nextCodePoint(s, next))) break;
    start = next;
  }
  size_t end = s.size();
  while (end > start) {
    const auto c = static_cast<unsigned char>(s[end - 1]);
    if (c < 0x80) {
      if (!isAsciiSpace(c)) break;
      --end;
      continue;
    }
    // Step back to the lead byte of the last sequence; a malformed tail is
    // U+FFFD, which is no white space.
    size_t lead = end - 1;
    while (lead > start && end - lead < 4 && (static_cast<unsigned char>(s[lead]) & 0xC0) == 0x80) {
      --lead;
    }
    size_t pos = lead;
    const char32_t cp = nextCodePoint(s, pos);
    // The sequence must end exactly at `end`. In "x" C2 A0 80 the step back finds a no-break
    // space, but the stray 80 after it stops the trimming.
    if (pos != end || !isWhiteSpace(cp)) break;
    end = lead;
  }
  return s.substr(start, end - start);
}

std::string removeWhiteSpace(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t kept = 0;  // start of the run of kept bytes not yet copied
  for (size_t pos = 0; pos < s.size();) {
    const auto c = static_cast<unsigned char>(s[pos]);
    const size_t start = pos;
    const bool space = c < 0x80 ? (++pos, isAsciiSpace(c)) : isWhiteSpace(nextCodePoint(s, pos));
    if (space) {
      out.append(s.substr(kept, start - kept));
      kept = pos;
    }
  }
  out.append(s.substr(kept));
  return out;
}

std::string collapseWhiteSpace(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool pendingSpace = false;
  for (size_t pos = 0; pos < s.size();) {
    const size_t start = pos;
    if (isWhiteSpace(nextCodePoint(s, pos))) {
      // A space is owed only once something was written, and it is paid before the next kept
      // character, so " a  b " gives "a b".
      pendingSpace = !out.empty();
      continue;
    }
    if (pendingSpace) out += ' ';
    pendingSpace = false;
    out.append(s.substr(start, pos - start));
  }
  return out;
}

std::optional<int64_t> parseInt(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // Accumulate as a negative number so that INT64_MIN fits.
  int64_t value = 0;
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // Tests before multiplying, as signed overflow is undefined. With value -922337203685477580,
    // digit 8 passes and gives INT64_MIN; digit 9 makes the limit -922337203685477579 and is
    // refused.
    if (value < (kMin + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (negative) return value;
  // 9223372036854775808 without a minus sign has no positive int64_t, and negating INT64_MIN would
  // overflow.
  if (value == kMin) return std::nullopt;
  return -value;
}

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = g_ascii_tolower(c);
  return out;
}

bool startsWithIgnoringAsciiCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() &&
         g_ascii_strncasecmp(s.data(), prefix.data(), prefix.size()) == 0;
}

std::string lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t pos = 0; pos < s.size();) {
    appendUtf8(out, g_unichar_tolower(static_cast<gunichar>(nextCodePoint(s, pos))));
  }
  return out;
}

namespace {
// A code point's first UTF-16 code unit: supplementary planes sort as their
// high surrogate, between U+D7FF and U+E000.
uint32_t firstUnit(char32_t cp) {
  // U+1F600 gives 0xD800 + (0xF600 >> 10) = 0xD83D.
  return cp >= 0x10000 ? 0xD800 + ((cp - 0x10000) >> 10) : cp;
}
}  // namespace

bool lessByUtf16(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const char32_t ca = nextCodePoint(a, i);
    const char32_t cb = nextCodePoint(b, j);
    if (ca == cb) continue;
    const uint32_t ua = firstUnit(ca), ub = firstUnit(cb);
    if (ua != ub) return ua < ub;
    return ca < cb;  // same high surrogate: the low surrogates follow code point order
  }
  // Less only when `a` is a proper prefix of `b`; equal texts give false both ways, as a sort
  // requires.
  return i == a.size() && j < b.size();
}

}  // namespace zelk::text
