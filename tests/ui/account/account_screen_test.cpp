// test-links: zelk_ui
// Signing in through the stand-in's console page, the account page with its
// key rows, the settings card, and signing out.
#include "ui/features/account/account_screen.hpp"

#include <gtkmm/button.h>

#include "account_fixture.hpp"
#include "core/l10n/l10n.hpp"
#include "core/features/account/pkce.hpp"
#include "core/theme/format.hpp"
#include "ui/components/app_button.hpp"
#include "ui/components/cards.hpp"
#include "ui/features/account/account_section.hpp"
#include "ui/features/account/account_web.hpp"
#include "ui/features/account/location_sheet.hpp"
#include "ui/features/account/purchase_sheet.hpp"
#include "ui/navigation/navigator.hpp"

namespace zelk::ui {
namespace {

using namespace std::chrono_literals;
using test::shows;
using Json = nlohmann::ordered_json;

// Tests of the account page in a real widget tree. The page is opened by a coroutine kept in
// _tasks, or by the settings card itself, and is then looked up again through screen() whenever
// its presence matters.
class AccountScreenTest : public test::AccountUiTest {
 protected:
  // The root navigator inside the window, as the shells have it.
  Navigator& navigator() {
    // Built on the first call and reused afterwards. Call it after startService(), which replaces
    // scope and would lose the rootNavigator set here.
    if (_navigator == nullptr) {
      host();
      _navigator = Gtk::make_managed<Navigator>(*Gtk::make_managed<Gtk::Box>());
      _page->pack_start(*_navigator);
      _navigator->show_all();
      scope->rootNavigator = _navigator;
      settle();
    }
    return *_navigator;
  }
  // Null while no account page is in the window, which the tests use to tell that it has closed.
  AccountScreen* screen() { return find<AccountScreen>(); }

  Navigator* _navigator = nullptr;
  TaskScope _tasks;
};

// Counts from the fake clock's start, so expiry texts do not depend on the real date. Fractions
// work: 3.2 days become 276,480,000 ms.
DateTime inDays(double days) {
  return FakeScheduler::kDefaultStart.plusMs(static_cast<int64_t>(days * 86'400'000));
}

TEST_F(AccountScreenTest, KeyRowTitlesSubtitlesAndWarnings) {
  // Builds a key whose id and country are fixed, which is why the untitled cases expect "Key 7"
  // and each case expects the country code DE.
  const auto key = [](std::optional<std::string> name, std::string location, bool active,
                      std::optional<DateTime> expiry, bool ad = false) {
    AccountKey k;
    k.id = 7;
    k.name = std::move(name);
    k.location = std::move(location);
    k.active = active;
    k.expiryAt = expiry;
    k.isAd = ad;
    k.country = "🇩🇪 Germany";
    return k;
  };
  struct Case {
    AccountKey key;
    std::string title;
    std::optional<std::string> subtitle;
    bool warning;
    bool renewable;
  };
  const std::string in3 = format::until(inDays(3.2));
  const std::string in2 = format::until(inDays(2));
  // The expiry text stands alone in some rows and follows "Germany · " in others, where its first
  // letter is lower case. Changing one byte is enough for the English text used here.
  const auto lower = [](std::string text) {
    text[0] = static_cast<char>(std::tolower(text[0]));
    return text;
  };
  // The title falls back from name to location to "Key 7", and a location used as the title is not
  // repeated in the subtitle. An active key with 3.2 days left gives no warning while one with 2
  // days does; an inactive key warns even with 30 days left. The advertising key is the one that
  // cannot be renewed, and with no expiry it shows its number as subtitle. With nothing left to
  // say the subtitle is nullopt, not an empty string.
  const std::vector<Case> cases = {
      {key("Home", "Germany", true, inDays(3.2)), "Home", "Germany · " + lower(in3), false, true},
      {key("Home", "Germany", true, inDays(2)), "Home", "Germany · " + lower(in2), true, true},
      {key(std::nullopt, "", true, inDays(30)), "Key 7", format::until(inDays(30)), false, true},
      {key(std::nullopt, "Finland", false, inDays(30)), "Finland", format::until(inDays(30)), true,
       true},
      {key("Ad", "", true, std::nullopt, true), "Ad", "Key 7", false, false},
      {key(std::nullopt, "", true, std::nullopt), "Key 7", std::nullopt, false, true},
  };
  for (const Case& c : cases) {
    const KeyRowTexts texts = keyRowTexts(c.key);
    EXPECT_EQ(texts.title, c.title);
    EXPECT_EQ(texts.subtitle, c.subtitle) << c.title;
    EXPECT_EQ(texts.warning, c.warning) << c.title;
    EXPECT_EQ(texts.renewable, c.renewable) << c.title;
    EXPECT_EQ(texts.countryCode, "DE");
  }
  L10n::instance().setLanguage(AppLanguage::ru);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test; the
  // date that follows is left open.
  EXPECT_EQ(keyRowTexts(key("Дом", "Германия", true, inDays(30))).subtitle->rfind("Германия · до ", 0),
            0u);
}

// Plays both sides of the sign-in: the application opens a link and polls, while the test acts as
// the browser that loads the page and confirms it.
TEST_F(AccountScreenTest, SignsInThroughTheConsolePageFromTheSettingsCard) {
  startService();
  host();
  auto* card = Gtk::make_managed<AccountSection>(*scope);
  _page->pack_start(*card);
  card->show_all();
  navigator();
  EXPECT_EQ(card->row().titleLabel().get_text(), "Sign in");

  card->row().tap();
  settle();
  ASSERT_EQ(openedUrls.size(), 1u);
  const std::string page = openedUrls[0];
  const std::string prefix = service->origin() + "/app-login?challenge=";
  ASSERT_EQ(page.rfind(prefix, 0), 0u);
  // The challenge runs from the end of the prefix to the first '&'. With a prefix of 47 characters
  // and '&' at 90, substr takes 90 - 47 = 43 characters.
  const std::string challenge = page.substr(prefix.size(), page.find('&') - prefix.size());
  EXPECT_EQ(page.substr(page.find('&')), "&desktop=1");
  EXPECT_TRUE(account->signingIn());
  EXPECT_FALSE(card->row().hasChevron()) << "a spinner while signing in";

  // Polls stay pending while the user reads the console page.
  runFor(7s);
  // A lower bound, so the test proves repeated polling without fixing the exact interval.
  EXPECT_GE(requestsTo("/api/app/auth/poll").size(), 3u);
  EXPECT_TRUE(account->signingIn());
  const HttpResponse login = run(service->get(page));
  EXPECT_NE(login.body.find("Confirm sign-in"), std::string::npos);
  EXPECT_EQ(run(service->postForm(service->origin() + "/app-login/confirm",
                                  "challenge=" + challenge))
                .status,
            200);

  // Nothing is tapped after the confirmation: a later poll has to complete the sign-in and open
  // the page.
  ASSERT_TRUE(until([this] { return screen() != nullptr; }));
  EXPECT_EQ(account->userName(), "Ada Lovelace");
  EXPECT_EQ(host().snackBarText(), "Signed in as Ada Lovelace");
  EXPECT_EQ(broughtToFront, 1);
  // The verifier the application sent belongs to the challenge it showed.
  const std::vector<Json> polls = requestsTo("/api/app/auth/poll");
  const Json last = Json::parse(polls.back()["body"].get<std::string>());
  // PKCE ties the two steps together: hashing the verifier sent with the poll must give the
  // challenge shown in the link, or another client could claim the sign-in.
  EXPECT_EQ(Pkce::challengeOf(last["verifier"].get<std::string>()), challenge);
  EXPECT_EQ(last["deviceName"], "Linux");
  EXPECT_TRUE(hasSubscription(subscriptionIdOf(1)));
  // The first page plus the account page on top of it.
  EXPECT_EQ(navigator().depth(), 2u);
  EXPECT_EQ(card->row().titleLabel().get_text(), "Ada Lovelace");
  expectNoSecretsInLog({"token-1", last["verifier"].get<std::string>()});
}

TEST_F(AccountScreenTest, ShowsTheKeysAndSigningOutClearsTheAccountsSubscriptions) {
  // The first key has every field the page can show. The second has neither name, expiry nor
  // permission to change location, so it must fall back to "Key 2", get no renew button and not
  // react to taps.
  startService(Json{{"keys",
                     {{{"id", 1},
                       {"subscriptionUrl", "{origin}/sub/1"},
                       {"location", "Germany"},
                       {"name", "Home"},
                       {"active", true},
                       {"country", "🇩🇪 Germany"},
                       {"expiryAt", "2025-02-14T12:00:00Z"},
                       {"canChangeLocation", true}},
                      {{"id", 2},
                       {"subscriptionUrl", "{origin}/sub/2"},
                       {"location", ""},
                       {"active", true},
                       {"isAd", true}}}}});
  signInDirectly();
  // Has to exist before signing out, because the clearing counted at the end of the test goes
  // through it to webView.
  browser = std::make_unique<InAppBrowser>(*scope, webView);
  // A subscription outside the account's key list, as a control: signing out must remove the
  // account's own and leave this one.
  importKey(service->origin() + "/sub/77");
  ASSERT_TRUE(hasSubscription(subscriptionIdOf(77)));
  navigator();
  _tasks.spawn(openAccount(*_page, *scope));
  // The page appears before its opening synchronisation ends, so both are awaited before rows and
  // requests are counted.
  ASSERT_TRUE(until([this] { return screen() != nullptr && !account->syncing(); }));
  AccountScreen& page = *screen();
  EXPECT_TRUE(shows(page, "Ada Lovelace"));
  EXPECT_TRUE(shows(page, "Keys update automatically"));
  ASSERT_EQ(page.keyRows().size(), 2u);
  EXPECT_EQ(page.keyRows()[0].first->titleLabel().get_text(), "Home");
  // The expiry given above, 14 February 2025, has to fall on the same date as inDays(30); change
  // the two together.
  EXPECT_EQ(page.keyRows()[0].first->subtitleLabel()->get_text(),
            "Germany · until " + format::date(inDays(30)));
  ASSERT_NE(page.keyRows()[0].second, nullptr);
  EXPECT_EQ(page.keyRows()[1].first->titleLabel().get_text(), "Key 2");
  EXPECT_EQ(page.keyRows()[1].second, nullptr) << "an advertising key is not renewed here";
  // The keys were synchronised once more when the page opened.
  EXPECT_EQ(requestsTo("/api/app/keys").size(), 2u);

  // The key that may change its country opens the location sheet.
  EXPECT_FALSE(page.keyRows()[1].first->tappable());
  page.keyRows()[0].first->tap();
  ASSERT_TRUE(until([this] { return find<LocationSheet>() != nullptr; }));
  host().closeTop();
  settle();

  // The second member of each pair is the renew button, so the sheet must open in renew mode and
  // already name the key.
  screen()->keyRows()[0].second->button().clicked();
  ASSERT_TRUE(until([this] { return find<PurchaseSheet>() != nullptr; }));
  EXPECT_TRUE(find<PurchaseSheet>()->renew());
  EXPECT_TRUE(shows(*find<PurchaseSheet>(), "Home"));
  host().closeTop();
  settle();

  // Cancelling the question changes nothing.
  screen()->signOutRow()->tap();
  settle();
  ASSERT_EQ(host().modalCount(), 1u);
  EXPECT_TRUE(shows(host(), "Sign out?"));
  // Closing the modal without pressing its button counts as cancelling, so the token must survive.
  host().closeTop();
  settle();
  EXPECT_TRUE(account->token().has_value());

  screen()->signOutRow()->tap();
  settle();
  // The label is compared whole, so the title "Sign out?" cannot match.
  AppButton* confirm = find<AppButton>([](AppButton& b) { return b.props().label == "Sign out"; });
  ASSERT_NE(confirm, nullptr);
  confirm->button().clicked();
  // From here on page must not be used, since the screen it refers to has left the window.
  ASSERT_TRUE(until([this] { return screen() == nullptr; }));
  EXPECT_FALSE(account->token().has_value());
  EXPECT_EQ(requestsTo("/api/app/logout").size(), 1u);
  EXPECT_FALSE(hasSubscription(subscriptionIdOf(1)));
  EXPECT_FALSE(hasSubscription(subscriptionIdOf(2)));
  EXPECT_TRUE(hasSubscription(subscriptionIdOf(77))) << "a key added by hand stays";
  EXPECT_EQ(navigator().depth(), 1u);
  EXPECT_EQ(webView.cleared, 1) << "the payment window forgot the account";
}

// The other way out of an account: the server ends the session, and the application must clean up
// as if the user had signed out.
TEST_F(AccountScreenTest, ARevokedDeviceLeavesThePageByItself) {
  startService();
  signInDirectly();
  navigator();
  _tasks.spawn(openAccount(*_page, *scope));
  ASSERT_TRUE(until([this] { return screen() != nullptr && !account->syncing(); }));
  run(service->revoke());
  screen()->refresh();
  ASSERT_TRUE(until([this] { return screen() == nullptr; }));
  EXPECT_FALSE(account->token().has_value());
  EXPECT_FALSE(hasSubscription(subscriptionIdOf(1)));
}

}  // namespace
}  // namespace zelk::ui
