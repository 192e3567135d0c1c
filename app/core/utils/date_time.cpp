/*
 * Converts between instants, local calendar fields and ISO text. Rendering goes from milliseconds
 * through localFields to snprintf, with the C library applying the time zone. Parsing walks the
 * text once with a cursor and ends in one of two ways: without a zone the fields go through
 * fromLocal, with a zone the instant is computed from daysFromCivil and the local zone plays no
 * part. The replaceable clock behind wallNow is the only state kept between calls.
 */
#include "core/utils/date_time.hpp"

#include <glib.h>

#include <cstdio>
#include <ctime>

namespace zelk {
namespace {

std::function<DateTime()>& clockSlot() {
  static std::function<DateTime()> clock;
  return clock;
}

// Rounds down where plain division rounds towards zero, which matters before 1970: floorDiv(-1,
// 1000) is -1, not 0.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Reads exactly `n` ASCII digits at `pos`. A short text, a sign or a space fails, and `out` is
// then left untouched.
bool digits(std::string_view s, size_t pos, size_t n, int64_t& out) {
  if (pos + n > s.size()) return false;
  int64_t v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

// Days from 1970-01-01 to the given proleptic Gregorian date.
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Years are counted from March, so the leap day falls at the end; January and February belong to
  // the year before.
  y -= m <= 2;
  const int64_t era = floorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  // Day of the March-based year, from 0: 1 March gives 2 / 5 = 0, and 1 January gives (153 * 10 +
  // 2) / 5 = 306.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 years have 146097 days, and 719468 days lie between 0000-03-01 and the epoch. For
  // 1970-01-01: era 4, yoe 369, doe 135080, so 584388 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

}  // namespace

LocalFields localFields(DateTime t) {
  // Rounding down keeps the millisecond field in 0..999: ms = -1 gives second -1 and millisecond
  // 999.
  const int64_t secs = floorDiv(t.ms, 1000);
  const time_t tt = static_cast<time_t>(secs);
  struct tm tmv {};
  localtime_r(&tt, &tmv);
  LocalFields f;
  f.year = static_cast<int64_t>(tmv.tm_year) + 1900;
  f.month = tmv.tm_mon + 1;
  f.day = tmv.tm_mday;
  f.hour = tmv.tm_hour;
  f.minute = tmv.tm_min;
  f.second = tmv.tm_sec;
  f.millisecond = static_cast<int>(t.ms - secs * 1000);
  // struct tm counts Sunday as 0, while LocalFields puts it last as 7.
  f.weekday = tmv.tm_wday == 0 ? 7 : tmv.tm_wday;
  return f;
}

DateTime fromLocal(int64_t year, int month, int day, int hour, int minute, int second,
                   int millisecond) {
  struct tm tmv {};
  tmv.tm_year = static_cast<int>(year - 1900);
  tmv.tm_mon = month - 1;
  tmv.tm_mday = day;
  tmv.tm_hour = hour;
  tmv.tm_min = minute;
  tmv.tm_sec = second;
  // A negative value makes mktime work out itself whether summer time applies on that date.
  tmv.tm_isdst = -1;
  const time_t secs = mktime(&tmv);
  return DateTime{static_cast<int64_t>(secs) * 1000 + millisecond};
}

std::string toIsoLocal(DateTime t) {
  const LocalFields f = localFields(t);
  char buf[64];
  if (f.year >= 0 && f.year <= 9999) {
    std::snprintf(buf, sizeof buf, "%04lld-%02d-%02dT%02d:%02d:%02d.%03d",
                  static_cast<long long>(f.year), f.month, f.day, f.hour, f.minute, f.second,
                  f.millisecond);
  } else {
    // The sign is printed apart from the digits so that the year keeps its six digits: 12026
    // becomes "+012026".
    const long long y = static_cast<long long>(f.year < 0 ? -f.year : f.year);
    std::snprintf(buf, sizeof buf, "%c%06lld-%02d-%02dT%02d:%02d:%02d.%03d", f.year < 0 ? '-' : '+',
                  y, f.month, f.day, f.hour, f.minute, f.second, f.millisecond);
  }
  return buf;
}

// `p` stands on the next unread character throughout, and each optional part moves it on only when
// its first character is there.
std::optional<DateTime> parseIso(std::string_view s) {
  size_t p = 0;
  int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    if (!digits(s, 1, 6, year)) return std::nullopt;
    if (s[0] == '-') year = -year;
    p = 7;
  } else {
    if (!digits(s, 0, 4, year)) return std::nullopt;
    p = 4;
  }
  if (p >= s.size() || s[p] != '-' || !digits(s, p + 1, 2, month)) return std::nullopt;
  p += 3;
  if (p >= s.size() || s[p] != '-' || !digits(s, p + 1, 2, day)) return std::nullopt;
  p += 3;
  // Only 1 to 31 is checked, whatever the month. Both ways of building the instant carry the
  // excess over, so 2025-02-30 becomes 2 March.
  if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  if (p < s.size() && (s[p] == 'T' || s[p] == ' ')) {
    // The length is tested before s[p + 3] is read; that order keeps the index inside the text.
    if (!digits(s, p + 1, 2, hour) || p + 3 >= s.size() || s[p + 3] != ':' ||
        !digits(s, p + 4, 2, minute))
      return std::nullopt;
    p += 6;
    if (p < s.size() && s[p] == ':') {
      if (!digits(s, p + 1, 2, second)) return std::nullopt;
      p += 3;
      if (p < s.size() && (s[p] == '.' || s[p] == ',')) {
        size_t q = p + 1;
        // Weight of the next digit in milliseconds: ".5" gives 500 and ".1239" gives 123, as the
        // weight is 0 from the fourth digit on.
        int64_t scale = 100;
        while (q < s.size() && s[q] >= '0' && s[q] <= '9') {
          ms += (s[q] - '0') * scale;
          scale /= 10;
          ++q;
        }
        if (q == p + 1) return std::nullopt;
        p = q;
      }
    }
    if (hour > 24 || minute > 59 || second > 59) return std::nullopt;
  }
  // A date alone also ends here, with the time fields still 0, and so means local midnight.
  if (p == s.size()) {
    return fromLocal(year, static_cast<int>(month), static_cast<int>(day), static_cast<int>(hour),
                     static_cast<int>(minute), static_cast<int>(second), static_cast<int>(ms));
  }
  int64_t offsetMinutes = 0;
  if (s[p] == 'Z' || s[p] == 'z') {
    ++p;
  } else if (s[p] == '+' || s[p] == '-') {
    const bool neg = s[p] == '-';
    int64_t oh = 0, om = 0;
    if (!digits(s, p + 1, 2, oh)) return std::nullopt;
    p += 3;
    if (p < s.size() && s[p] == ':') ++p;
    if (p < s.size()) {
      if (!digits(s, p, 2, om)) return std::nullopt;
      p += 2;
    }
    // The offset is what local time is ahead of UTC, so it is subtracted below: 12:00+05:30 has
    // offset 330 and becomes 06:30 UTC.
    offsetMinutes = (oh * 60 + om) * (neg ? -1 : 1);
  } else {
    return std::nullopt;
  }
  if (p != s.size()) return std::nullopt;
  const int64_t days = daysFromCivil(year, month, day);
  const int64_t secs = days * 86400 + hour * 3600 + minute * 60 + second - offsetMinutes * 60;
  return DateTime{secs * 1000 + ms};
}

DateTime wallNow() {
  if (clockSlot()) return clockSlot()();
  // GLib reports microseconds.
  return DateTime{g_get_real_time() / 1000};
}

void setWallClock(std::function<DateTime()> clock) { clockSlot() = std::move(clock); }

}  // namespace zelk
