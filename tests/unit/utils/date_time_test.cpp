/*
 * Pins how DateTime values turn into ISO text in local time and back, and which texts parseIso
 * refuses.
 */
#include "core/utils/date_time.hpp"

#include <gtest/gtest.h>

namespace zelk {
namespace {

TEST(DateTime, IsoRoundTripInLocalTime) {
  const DateTime t = fromLocal(2025, 3, 1, 14, 5, 9, 120);
  EXPECT_EQ(toIsoLocal(t), "2025-03-01T14:05:09.120");
  EXPECT_EQ(parseIso("2025-03-01T14:05:09.120"), t);
  // A space may replace the T, and .1204 s still equals 120 ms.
  EXPECT_EQ(parseIso("2025-03-01 14:05:09.1204"), t);
  EXPECT_EQ(parseIso("2025-03-01"), fromLocal(2025, 3, 1));
}

TEST(DateTime, ZonesAndExpandedYears) {
  // TZ=Europe/Moscow (UTC+3) in the test environment.
  EXPECT_EQ(toIsoLocal(*parseIso("2025-01-01T00:00:00Z")), "2025-01-01T03:00:00.000");
  // Midnight at +01:00 is 23:00 UTC the day before, so 02:00 at UTC+3.
  EXPECT_EQ(toIsoLocal(*parseIso("2025-01-01T00:00+01:00")), "2025-01-01T02:00:00.000");
  // This is 100,000,000 days after the epoch.
  EXPECT_EQ(toIsoLocal(DateTime::fromMs(8640000000000000)), "+275760-09-13T03:00:00.000");
  for (const char* bad : {"", "2025", "2025-13-01", "2025-01-01T", "2025-01-01T10:00x", "x"}) {
    EXPECT_EQ(parseIso(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace zelk
