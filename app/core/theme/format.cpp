/*
 * Turns byte counts, rates, durations and instants into display text in the current language.
 * Numbers get their digits from fixed() and their decimal mark from withDecimalMark(); traffic
 * amounts are first scaled by unitIndexFor(). Time texts compare an instant with wallNow() or
 * split it into local calendar fields. The locale is looked up on each call, so a language switch
 * shows in the next text produced.
 */
#include "core/theme/format.hpp"

#include <cmath>
#include <cstdio>

#include "core/l10n/l10n.hpp"

namespace zelk::format {
namespace {

constexpr int64_t kMsPerMinute = 60'000;
constexpr int64_t kMsPerHour = 60 * kMsPerMinute;
constexpr int64_t kMsPerDay = 24 * kMsPerHour;

// Whatever is not English gets the Cyrillic units, the decimal comma and the dotted date.
bool _en() { return canonicalLanguageCode(L10n::instance().locale()) == "en"; }

const char* unitName(int i) {
  static const char* en[] = {"B", "KB", "MB", "GB", "TB"};
  static const char* ru[] = {"Б", "КБ", "МБ", "ГБ", "ТБ"};
  return _en() ? en[i] : ru[i];
}

std::string withDecimalMark(std::string text) {
  if (!_en()) {
    for (char& c : text) {
      if (c == '.') c = ',';
    }
  }
  return text;
}

// Counts how often 1024 divides out: 1536 gives 1, 1048576 gives 2. Stopping at 4 keeps the index
// inside the five unit names, so larger amounts stay in TB.
int unitIndexFor(double bytes) {
  int i = 0;
  while (bytes / std::pow(1024.0, i) >= 1024 && i < 4) ++i;
  return i;
}

// Days from 1970-01-01 to a calendar date (proleptic Gregorian).
int64_t dayNumber(int64_t y, int64_t m, int64_t d) {
  // The year is counted from March, which puts the leap day last. For 1970-01-01 that means year
  // 1969: era 4, yoe 369, doy 306, and the sum less 719468 is 0.
  y -= m <= 2;
  // Division truncates towards zero, so negative years are shifted to round down instead.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  return era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
}

// Whole calendar days between the dates of two instants. Counted on the
// calendar rather than as elapsed time, so a day shortened by a clock change
// still counts as one.
int64_t calendarDaysBetween(DateTime from, DateTime to) {
  const LocalFields a = localFields(from), b = localFields(to);
  return dayNumber(b.year, b.month, b.day) - dayNumber(a.year, a.month, a.day);
}

// x with `digits` decimals; a tie rounds to the larger value, as the
// common fixed-point formatting of UI toolkits does (printf would round
// ties to even: 0.25 -> "0.2" instead of "0.3").
std::string fixed(double x, int digits) {
  // These have no decimal point, which the code below relies on finding.
  if (!std::isfinite(x)) return std::isnan(x) ? "NaN" : (x > 0 ? "Infinity" : "-Infinity");
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.*f", digits + 40, std::fabs(x));  // exact expansion
  std::string text(buf);
  const size_t point = text.find('.');
  const size_t keep = point + (digits > 0 ? digits + 1 : 0);
  // The first dropped digit decides, read from a long expansion of the stored value: 0.25 gives
  // "0.3", but 0.15 is stored as 0.1499… and gives "0.1".
  const bool up = text[point + digits + 1] >= '5';
  text.resize(keep);
  if (up) {
    // Carries through the nines, stepping over the point: 9.96 is cut to "9.9", becomes "0.0", and
    // the leading 1 makes it "10.0".
    int i = static_cast<int>(text.size()) - 1;
    for (; i >= 0; --i) {
      if (text[i] == '.') continue;
      if (text[i] == '9') {
        text[i] = '0';
      } else {
        ++text[i];
        break;
      }
    }
    if (i < 0) text.insert(text.begin(), '1');
  }
  if (digits == 0 && !text.empty() && text.back() == '.') text.pop_back();
  // A value that rounds to zero loses its sign: -0.04 gives "0.0".
  const bool negative = x < 0 && text.find_first_not_of("0.") != std::string::npos;
  return negative ? "-" + text : text;
}

}  // namespace

std::string _two(int64_t n) {
  std::string text = std::to_string(n);
  return text.size() < 2 ? "0" + text : text;
}

std::string _decimal(double x) {
  // Whole numbers and those from 100 up show no decimals, others one: 2 gives "2", 1.54 "1.5",
  // 150.4 "150".
  return withDecimalMark(fixed(x, (x >= 100 || x == std::floor(x)) ? 0 : 1));
}

std::string speed(double x) {
  return withDecimalMark(fixed(x, 1));
}

std::string elapsed(int64_t seconds) {
  // Hours do not wrap into days: 90061 seconds give "25:01:01".
  return _two(seconds / 3600) + ":" + _two((seconds % 3600) / 60) + ":" + _two(seconds % 60);
}

std::optional<std::string> traffic(std::optional<int64_t> used, std::optional<int64_t> total) {
  if (!used && !total) return std::nullopt;
  const double u = static_cast<double>(used.value_or(0));
  // A total below 1 is treated like a missing one, so just the used amount is shown, in its own
  // unit.
  if (!total || *total < 1) {
    const int i = unitIndexFor(u);
    return _decimal(u / std::pow(1024.0, i)) + " " + unitName(i);
  }
  const double t = static_cast<double>(*total);
  // The total picks the unit for both numbers: 512 MB used of 2 GB shows as 0.5 and 2 with a
  // single "GB".
  const int i = unitIndexFor(t);
  const double scale = std::pow(1024.0, i);
  return _decimal(u / scale) + L10n::s().fmtOf + _decimal(t / scale) + " " + unitName(i);
}

std::optional<double> trafficShare(std::optional<int64_t> used, std::optional<int64_t> total) {
  // Without a positive total there is no share, which also avoids dividing by zero. A missing used
  // amount counts as 0, and use beyond the total is reported as 1.
  if (!total || *total <= 0) return std::nullopt;
  const double share = static_cast<double>(used.value_or(0)) / static_cast<double>(*total);
  return share < 0 ? 0.0 : share > 1 ? 1.0 : share;
}

std::optional<std::string> timeLeft(DateTime time) {
  const int64_t d = time.ms - wallNow().ms;
  if (d < 0) return std::nullopt;
  const bool en = _en();
  const AppLocalizations& s = L10n::s();
  const auto english = [](int64_t n, const char* unit) {
    return "in " + std::to_string(n) + " " + unit + (n == 1 ? "" : "s");
  };
  // The largest unit that fits is used and the rest dropped, so 47 hours read as 1 day.
  if (const int64_t days = d / kMsPerDay; days > 0) return en ? english(days, "day") : s.fmtInDays(days);
  if (const int64_t hours = d / kMsPerHour; hours > 0) {
    return en ? english(hours, "hour") : s.fmtInHours(hours);
  }
  // Under a minute, down to the very instant, still reads as 1 minute.
  const int64_t minutes = std::max<int64_t>(1, d / kMsPerMinute);
  return en ? english(minutes, "minute") : s.fmtInMinutes(minutes);
}

bool expiresSoon(std::optional<DateTime> time) {
  if (!time) return false;
  // Whole hours are compared: exactly 72 hours left is not soon, 71 h 59 min is. A time already
  // past gives a value below 72 and so counts as soon.
  return (time->ms - wallNow().ms) / kMsPerHour < 72;
}

std::string until(DateTime time) {
  if (time < wallNow()) return L10n::s().fmtExpired;
  return L10n::s().fmtUntil + date(time);
}

std::string date(DateTime time) {
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Local time decides the day; month starts at 1, hence the index shift. The same day reads "Jan
  // 5, 2025" or "05.01.2025".
  const LocalFields f = localFields(time);
  if (_en()) {
    return std::string(months[f.month - 1]) + " " + std::to_string(f.day) + ", " +
           std::to_string(f.year);
  }
  return _two(f.day) + "." + _two(f.month) + "." + std::to_string(f.year);
}

std::string updatedAt(DateTime time) {
  const LocalFields f = localFields(time);
  const std::string clock = _two(f.hour) + ":" + _two(f.minute);
  // 23:50 seen at 00:10 is yesterday, though 20 minutes have passed. A time on a later date gives
  // a negative count and falls through to the full date.
  const int64_t days = calendarDaysBetween(time, wallNow());
  if (days == 0) return L10n::s().fmtToday + clock;
  if (days == 1) return L10n::s().fmtYesterday + clock;
  return date(time) + ", " + clock;
}

}  // namespace zelk::format
