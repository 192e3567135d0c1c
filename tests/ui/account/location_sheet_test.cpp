// test-links: zelk_ui
// The location sheet against the stand-in account service: the countries a
// key may move to, their latencies, moving the key and the backend's refusal.
#include "ui/features/account/location_sheet.hpp"

#include "account_fixture.hpp"
#include "ui/components/badges.hpp"
#include "ui/components/cards.hpp"

namespace zelk::ui {
namespace {

using test::shows;
using Json = nlohmann::ordered_json;

// Sets only the key and leaves the other fields at their defaults. The cases below pair a location
// with its latency by that key and compare the key of the result.
Location place(std::string key) {
  Location location;
  location.key = std::move(key);
  return location;
}

TEST(FastestLocationTest, SmallestNonNegativeLatencyFirstOnTies) {
  const std::vector<Location> all = {place("a"), place("b"), place("c")};
  struct Case {
    std::map<std::string, int> latency;
    std::optional<std::string> fastest;
  };
  // In turn: no measurements give no winner; negative values never win, so a map of only -1 and -2
  // gives none either; with b and c both at 40 the earlier one in `all`, b, wins; 0 is a real
  // latency and beats 40; c wins with 300 because a is negative and b has no entry.
  for (const Case& c : {Case{{}, std::nullopt},
                        Case{{{"a", -2}, {"b", -1}, {"c", -2}}, std::nullopt},
                        Case{{{"a", 80}, {"b", 40}, {"c", 40}}, "b"},
                        Case{{{"a", 0}, {"b", 40}}, "a"},
                        Case{{{"a", -2}, {"c", 300}}, "c"}}) {
    const std::optional<Location> fastest = fastestLocation(all, c.latency);
    // Both sides become an optional key, so Location itself needs no comparison or printing.
    EXPECT_EQ(fastest ? std::optional(fastest->key) : std::nullopt, c.fastest);
  }
}

class LocationSheetTest : public test::AccountUiTest {
 protected:
  // Waits for both the loading and the probing to end. The sheet is looked up again at each turn
  // of the wait, so one that has closed ends it with null instead of leaving a dangling pointer;
  // callers check for null first.
  LocationSheet* open() {
    showLocationSheet(*_page, *scope, account->keys().at(0), subscriptionIdOf(1));
    settle();
    until([this] {
      LocationSheet* sheet = find<LocationSheet>();
      return sheet == nullptr || (!sheet->loading() && !sheet->probing());
    });
    return find<LocationSheet>();
  }
  // One string for all rows, so a single comparison covers their order, number and titles.
  std::string rowTitles(LocationSheet& sheet) {
    std::string titles;
    for (AppRow* row : sheet.rows()) titles += row->titleLabel().get_text() + ";";
    return titles;
  }
};

TEST_F(LocationSheetTest, MovesTheKeyAndRefreshesItsSubscription) {
  // Each country covers one case: Germany is where the key already is, the Netherlands has an
  // empty label and takes its title from `country`, the USA is not switchable and gets no row, and
  // Finland has no host to probe.
  startService(Json{{"locations",
                     {{{"key", "🇩🇪"}, {"label", "Germany"}, {"pingHost", "127.0.0.1"},
                       {"switchable", true}},
                      {{"key", "🇳🇱"}, {"label", ""}, {"country", "Netherlands"},
                       {"pingHost", "127.0.0.1"}, {"switchable", true}},
                      {{"key", "us"}, {"label", "USA"}, {"switchable", false}},
                      {{"key", "🇫🇮"}, {"label", "Finland"}, {"switchable", true}}}}});
  signInDirectly();
  LocationSheet* sheet = open();
  ASSERT_NE(sheet, nullptr);
  EXPECT_TRUE(shows(*sheet, "Your key and link stay the same"));
  EXPECT_EQ(rowTitles(*sheet), "Germany;Netherlands;Finland;");
  // Nothing listens on the probe port here: no answer, so no fastest, and
  // the country without a probe host shows nothing at all.
  EXPECT_EQ(sheet->latency().size(), 2u);
  EXPECT_FALSE(sheet->fastestRow()->tappable());
  EXPECT_EQ(sheet->fastestRow()->subtitleLabel()->get_text(), "By latency from this device");
  EXPECT_TRUE(shows(*sheet->rows()[0], "no response"));
  EXPECT_FALSE(shows(*sheet->rows()[2], "no response"));

  // The key's own country closes the sheet without a request.
  sheet->rows()[0]->tap();
  ASSERT_TRUE(until([this] { return host().modalCount() == 0; }));
  EXPECT_TRUE(requestsTo("/api/app/keys/1/location").empty());

  sheet = open();
  // Signing in and opening the sheet make requests of their own, so only the growth from here on
  // is compared.
  const size_t keysBefore = requestsTo("/api/app/keys").size();
  const size_t subscriptionBefore = requestsTo("/sub/1").size();
  sheet->rows()[1]->tap();
  // Set within the tap itself, before any answer arrives; that is what makes the sheet ignore the
  // next choice.
  EXPECT_EQ(sheet->switching(), "🇳🇱");
  sheet->choose(sheet->locations()[2]);  // ignored while a switch runs
  ASSERT_TRUE(until([this] { return host().modalCount() == 0; }));
  EXPECT_EQ(host().snackBarText(), "Key country: Netherlands");
  const std::vector<Json> moved = requestsTo("/api/app/keys/1/location");
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(Json::parse(moved[0]["body"].get<std::string>()), Json::parse(R"({"location":"🇳🇱"})"));
  EXPECT_EQ(requestsTo("/api/app/keys").size(), keysBefore + 1) << "a forced synchronisation";
  EXPECT_EQ(requestsTo("/sub/1").size(), subscriptionBefore + 1) << "the subscription refreshed";
  EXPECT_EQ(account->keys().at(0).locationKey, "🇳🇱");
}

TEST_F(LocationSheetTest, ARefusalIsShownAndTheSheetStaysUsable) {
  startService(Json{{"refuse",
                     {{"/api/app/keys/1/location",
                       {{"status", 409}, {"message", "The country is full"}}}}}});
  signInDirectly();
  LocationSheet* sheet = open();
  ASSERT_NE(sheet, nullptr);
  sheet->rows()[1]->tap();
  ASSERT_TRUE(until([this] { return !host().snackBarText().empty(); }));
  EXPECT_EQ(host().snackBarText(), "The country is full");
  // The sheet is looked up again after this turn, and its rows are asked for anew, since the old
  // row widgets are gone.
  runFor(std::chrono::milliseconds(0));  // the rows are rebuilt
  sheet = find<LocationSheet>();
  ASSERT_NE(sheet, nullptr);
  EXPECT_FALSE(sheet->switching().has_value());
  EXPECT_TRUE(sheet->rows()[1]->tappable());
  EXPECT_EQ(logLines("Смена страны ключа 1"), 1);
}

TEST_F(LocationSheetTest, OneCountryIsNoChoice) {
  // The Netherlands has no `switchable` field and so does not count as a choice. With Germany
  // alone left, the fastest row is not built at all, unlike in the first test, where it is there
  // but cannot be tapped.
  startService(Json{{"locations",
                     {{{"key", "🇩🇪"}, {"label", "Germany"}, {"switchable", true}},
                      {{"key", "🇳🇱"}, {"label", "Netherlands"}}}}});
  signInDirectly();
  LocationSheet* sheet = open();
  ASSERT_NE(sheet, nullptr);
  EXPECT_TRUE(shows(*sheet, "No other countries yet"));
  EXPECT_EQ(sheet->fastestRow(), nullptr);
}

}  // namespace
}  // namespace zelk::ui
