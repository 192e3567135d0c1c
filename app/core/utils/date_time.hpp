#pragma once
// Instants and their local-time text forms. Stored dates are local
// date-times written as ISO-8601 without zone and with milliseconds
// ("2025-03-01T14:05:09.120"); years beyond 9999 use the expanded form with a
// sign and six digits ("+275760-09-13T00:00:00.000").
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zelk {

// An instant: milliseconds since the Unix epoch (UTC). Rendered in local time.
struct DateTime {
  int64_t ms = 0;

  static DateTime fromMs(int64_t ms) { return DateTime{ms}; }
  DateTime plusMs(int64_t delta) const { return DateTime{ms + delta}; }
  auto operator<=>(const DateTime&) const = default;
};

// Calendar fields of an instant in the local time zone.
struct LocalFields {
  int64_t year = 1970;
  int month = 1, day = 1, hour = 0, minute = 0, second = 0, millisecond = 0;
  int weekday = 1;  // 1 = Monday ... 7 = Sunday
};

LocalFields localFields(DateTime t);

// The instant of a local calendar time (normalising out-of-range fields, as
// mktime does).
DateTime fromLocal(int64_t year, int month, int day, int hour = 0, int minute = 0,
                   int second = 0, int millisecond = 0);

// "YYYY-MM-DDTHH:MM:SS.mmm" in local time.
std::string toIsoLocal(DateTime t);

// Reads "YYYY-MM-DD[(T| )HH:MM[:SS[.fraction]]][Z|±HH[:MM]]" (also the expanded
// "+YYYYYY" year). Without a zone the time is local. Nothing for other text.
std::optional<DateTime> parseIso(std::string_view text);

// The wall clock that all logic reads. Production reads the system clock; the
// fake scheduler of the tests installs its virtual clock here.
DateTime wallNow();
void setWallClock(std::function<DateTime()> clock);  // empty = system clock

}  // namespace zelk
