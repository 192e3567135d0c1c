/*
 * Checks the texts shown for traffic, speed, durations and dates in English and Russian. The
 * fixture installs a temporary store and a fixed clock, and each test switches the language itself
 * where the wording depends on it. Most cases sit on an edge where the unit, the number of
 * decimals, the plural form or the calendar day changes. Input with nothing to show gives an empty
 * optional instead of text.
 */
#include "core/theme/format.hpp"

#include <gtest/gtest.h>

#include "core/l10n/l10n.hpp"
#include "core/storage/kv_store.hpp"
#include "support/temp_dir.hpp"

namespace zelk {
namespace {

constexpr int64_t KB = 1024, MB = KB * 1024, GB = MB * 1024, TB = GB * 1024;

// Runs each test in English and Russian at a fixed "now".
struct FormatTest : ::testing::Test {
  test::TempDir dir;
  DateTime now = fromLocal(2025, 3, 5, 14, 30);
  void SetUp() override {
    KvStore::setInstance(KvStore::open(dir.file("zelk_store.json"), {}));
    // The clock reads now through this fixture's pointer on every call, so TearDown must remove it
    // before the fixture is destroyed.
    setWallClock([this] { return now; });
  }
  void TearDown() override {
    L10n::instance().setLanguage(AppLanguage::system);
    setWallClock({});
    KvStore::setInstance(nullptr);
  }
  // Anything other than "en" selects Russian.
  void use(const char* language) {
    L10n::instance().setLanguage(std::string(language) == "en" ? AppLanguage::en : AppLanguage::ru);
  }
  DateTime ahead(int64_t ms) const { return now.plusMs(ms); }
};

TEST_F(FormatTest, Traffic) {
  struct Case {
    std::optional<int64_t> used, total;
    const char* en;
    const char* ru;
  };
  // With a total, used is shown in the total's unit: 512 MB of 50 GB is 0.5. A total of 0 counts
  // as none. Whole values lose their decimal, and TB is the largest unit. The number of decimals
  // is chosen before rounding, so 99.96 MB gives 100.0 while 150.5 MB gives 151.
  const Case cases[] = {
      {std::nullopt, 10 * GB, "0 of 10 GB", "0 из 10 ГБ"},
      {1023, std::nullopt, "1023 B", "1023 Б"},
      {1024, std::nullopt, "1 KB", "1 КБ"},
      {1536, std::nullopt, "1.5 KB", "1,5 КБ"},
      {5 * 1024 * TB, std::nullopt, "5120 TB", "5120 ТБ"},
      {512 * MB, 0, "512 MB", "512 МБ"},
      {512 * MB, 50 * GB, "0.5 of 50 GB", "0,5 из 50 ГБ"},
      {3 * GB / 2, 50 * GB, "1.5 of 50 GB", "1,5 из 50 ГБ"},
      {static_cast<int64_t>(99.96 * MB), std::nullopt, "100.0 MB", "100,0 МБ"},
      {static_cast<int64_t>(150.5 * MB), std::nullopt, "151 MB", "151 МБ"},
  };
  for (const char* lang : {"en", "ru"}) {
    use(lang);
    for (const auto& c : cases) {
      EXPECT_EQ(format::traffic(c.used, c.total), std::string(lang) == "en" ? c.en : c.ru);
    }
  }
  EXPECT_EQ(format::traffic(std::nullopt, std::nullopt), std::nullopt);
}

TEST_F(FormatTest, NumbersAndDurations) {
  use("en");
  // Speed keeps its decimal even at zero, unlike traffic.
  EXPECT_EQ(format::speed(0), "0.0");
  EXPECT_EQ(format::speed(12.34), "12.3");
  // 0.25 is exact in binary, so this is a true tie and must round up; rounding half to even would
  // give 0.2.
  EXPECT_EQ(format::speed(0.25), "0.3");
  EXPECT_EQ(format::_two(7), "07");
  EXPECT_EQ(format::_two(123), "123");
  EXPECT_EQ(format::elapsed(59), "00:00:59");
  EXPECT_EQ(format::elapsed(3600), "01:00:00");
  // Hours keep growing past two digits instead of turning into days.
  EXPECT_EQ(format::elapsed(360000), "100:00:00");
  use("ru");
  EXPECT_EQ(format::speed(0), "0,0");
  EXPECT_EQ(format::trafficShare(5, 10), 0.5);
  // Use beyond the quota is capped at a full share.
  EXPECT_EQ(format::trafficShare(20, 10), 1.0);
  EXPECT_EQ(format::trafficShare(std::nullopt, 10), 0.0);
  // With no usable total there is no share, which differs from the 0.0 given when only used is
  // missing.
  EXPECT_EQ(format::trafficShare(5, 0), std::nullopt);
}

TEST_F(FormatTest, TimeLeft) {
  constexpr int64_t minute = 60'000, hour = 60 * minute, day = 24 * hour;
  use("en");
  // Less than a minute still reads as one minute. Longer spans are cut down to their largest whole
  // unit, so 25 hours is 1 day.
  EXPECT_EQ(format::timeLeft(ahead(30'000)), "in 1 minute");
  EXPECT_EQ(format::timeLeft(ahead(25 * hour)), "in 1 day");
  EXPECT_EQ(format::timeLeft(ahead(23 * hour + 59 * minute)), "in 23 hours");
  EXPECT_EQ(format::timeLeft(ahead(-1)), std::nullopt);
  use("ru");
  // Russian picks the plural by the last digits: 1 and 21 share a form, as do 2 and 22, but 11
  // goes with 5.
  const std::pair<int, const char*> days[] = {{1, "через 1 день"},   {2, "через 2 дня"},
                                              {5, "через 5 дней"},   {11, "через 11 дней"},
                                              {21, "через 21 день"}, {22, "через 22 дня"}};
  for (const auto& [n, text] : days) EXPECT_EQ(format::timeLeft(ahead(n * day + 1)), text);
  EXPECT_EQ(format::timeLeft(ahead(2 * minute)), "через 2 минуты");
}

TEST_F(FormatTest, ExpiryAndDates) {
  constexpr int64_t minute = 60'000, hour = 60 * minute;
  EXPECT_TRUE(format::expiresSoon(ahead(71 * hour + 59 * minute)));
  // The limit of 72 hours is exclusive, and a date already past counts as soon.
  EXPECT_FALSE(format::expiresSoon(ahead(72 * hour)));
  EXPECT_TRUE(format::expiresSoon(ahead(-minute)));
  EXPECT_FALSE(format::expiresSoon(std::nullopt));
  use("en");
  EXPECT_EQ(format::date(fromLocal(2025, 3, 5)), "Mar 5, 2025");
  EXPECT_EQ(format::until(fromLocal(2025, 12, 31)), "Until Dec 31, 2025");
  EXPECT_EQ(format::until(ahead(-1)), "Expired");
  EXPECT_EQ(format::updatedAt(fromLocal(2025, 3, 5, 9, 7)), "today, 09:07");
  // Calendar days decide, not elapsed hours: this is 14 hours 31 minutes before now, yet
  // yesterday.
  EXPECT_EQ(format::updatedAt(fromLocal(2025, 3, 4, 23, 59)), "yesterday, 23:59");
  EXPECT_EQ(format::updatedAt(fromLocal(2025, 3, 3, 23, 59)), "Mar 3, 2025, 23:59");
  // A later day gets the full date; it must not pass for today.
  EXPECT_EQ(format::updatedAt(fromLocal(2025, 3, 6, 8, 0)), "Mar 6, 2025, 08:00");
  use("ru");
  EXPECT_EQ(format::date(fromLocal(2025, 3, 5)), "05.03.2025");
  EXPECT_EQ(format::until(fromLocal(2025, 12, 31)), "До 31.12.2025");
  EXPECT_EQ(format::until(ahead(-1)), "Истекла");
  EXPECT_EQ(format::updatedAt(fromLocal(2025, 3, 5, 9, 7)), "сегодня, 09:07");
  // Midnight is the first moment of yesterday, 38.5 hours before now.
  EXPECT_EQ(format::updatedAt(fromLocal(2025, 3, 4, 0, 0)), "вчера, 00:00");
}

}  // namespace
}  // namespace zelk
