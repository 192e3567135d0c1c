// test-links: zelk_ui
// The purchase sheet against the stand-in account service: plans and
// methods, a payment that turns paid after two status checks, the 15-minute
// limit on virtual time, the return to the window, promo codes, renewing, and
// a token revoked in the middle of a purchase.
#include "ui/features/account/purchase_sheet.hpp"

#include "account_fixture.hpp"
#include "core/l10n/l10n.hpp"
#include "ui/components/app_button.hpp"
#include "ui/features/account/account_web.hpp"
#include "ui/features/account/account_widgets.hpp"
#include "ui/focus_walk.hpp"

namespace zelk::ui {
namespace {

using namespace std::chrono_literals;
using test::shows;
using Json = nlohmann::ordered_json;

class PurchaseSheetTest : public test::AccountUiTest {
 protected:
  // Waits until the plans or a loading error are there, then gives the loop one more turn. The
  // result is looked up after that turn, so a caller gets null if no sheet is open, and the
  // widgets it asks for are those of the rebuilt form.
  PurchaseSheet* open(std::optional<int64_t> renewKeyId = {},
                      std::optional<std::string> renewTitle = {}) {
    showPurchaseSheet(*_page, *scope, renewKeyId, renewTitle);
    settle();
    PurchaseSheet* sheet = find<PurchaseSheet>();
    if (sheet != nullptr) until([sheet] { return sheet->tariffs() || sheet->loadError(); });
    runFor(0ms);  // the form is rebuilt
    return find<PurchaseSheet>();
  }
  // Looked up at each call, so it is null once the sheet has closed. Waits during which the sheet
  // may close test it for null before asking for its stage.
  PurchaseSheet* sheet() { return find<PurchaseSheet>(); }
  // Clicks a pill by its label and lets the form rebuild, so widgets fetched before the call must
  // be fetched again after it. A missing pill ends only this helper: the failure is recorded, but
  // the calling test goes on.
  void tapChoice(const std::string& label) {
    Choice* choice = sheet()->choice(label);
    ASSERT_NE(choice, nullptr) << label;
    choice->clicked();
    settle();
  }
  // Seconds of virtual time, so a wait of 900 s costs next to nothing in real time. The tests
  // mostly compare differences between two readings.
  double now() { return std::chrono::duration<double>(fake().elapsed()).count(); }
};

TEST_F(PurchaseSheetTest, PlansPricesAndTheDefaultPlan) {
  const auto plan = [](std::string id, int64_t days, double price, std::string currency = "RUB") {
    Tariff tariff;
    tariff.id = std::move(id);
    tariff.days = days;
    tariff.price = price;
    tariff.currency = std::move(currency);
    return tariff;
  };
  // Two of the six plans are dropped: "free" for its zero price and "usd" for its currency. The
  // rest are sorted by length only: w and w2 both last 7 days and keep their given order, although
  // w2 is cheaper, then come m with 30 days and q with 90.
  const std::vector<Tariff> offered = offeredTariffs(
      {plan("q", 90, 499), plan("m", 30, 199), plan("free", 7, 0), plan("usd", 7, 5, "USD"),
       plan("w", 7, 99.5), plan("w2", 7, 30)});
  std::vector<std::string> ids;
  for (const Tariff& tariff : offered) ids.push_back(tariff.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"w", "w2", "m", "q"}));
  // The 30-day plan is preferred. Without one the first of the list is taken as it stands, so a
  // with 90 days wins over b with 7; an empty list has no default.
  EXPECT_EQ(defaultTariff(offered)->id, "m");
  EXPECT_EQ(defaultTariff({plan("a", 90, 1), plan("b", 7, 1)})->id, "a");
  EXPECT_FALSE(defaultTariff({}).has_value());

  struct Case {
    double price;
    AppLanguage language;
    std::string shown;
  };
  for (const Case& c : {Case{199, AppLanguage::en, "199 ₽"}, Case{99.5, AppLanguage::en, "99.5 ₽"},
                        Case{99.5, AppLanguage::ru, "99,5 ₽"}}) {
    // The decimal sign follows the language: 99.5 is shown with a point in English and a comma in
    // Russian. A whole price such as 199 gets no decimals.
    L10n::instance().setLanguage(c.language);
    EXPECT_EQ(purchasePrice(plan("x", 1, c.price)), c.shown);
  }
}

TEST_F(PurchaseSheetTest, APaymentTurnsPaidAfterTwoChecksAndBringsItsKey) {
  startService();
  signInDirectly();
  browser = std::make_unique<InAppBrowser>(*scope, webView);
  ASSERT_EQ(account->keys().size(), 1u);

  PurchaseSheet* form = open();
  ASSERT_NE(form, nullptr);
  // 7, 30 and 90 days, by length; the 30-day plan first.
  EXPECT_TRUE(shows(*form, "7 days"));
  EXPECT_TRUE(shows(*form, "50 GB"));
  EXPECT_TRUE(shows(*form, "Unlimited traffic · save 15%"));
  EXPECT_EQ(form->tariff()->id, "m1");
  EXPECT_EQ(form->payButton()->props().label, "Pay 199 ₽");
  ASSERT_NE(form->choice("Netherlands"), nullptr);
  EXPECT_TRUE(form->choice("Auto")->selected());

  // 30 roubles is below what a card takes: the button goes off and says why.
  form->selectTariff((*form->tariffs())[0]);
  tapChoice("Card");
  EXPECT_FALSE(sheet()->payButton()->enabled());
  EXPECT_TRUE(shows(*sheet(), "Bank card: from 50 ₽ – choose a longer plan or another method."));
  // The plan is still the 30-rouble one, so the button coming back shows that the limit belongs to
  // the card and not to the plan.
  tapChoice("SBP");
  EXPECT_TRUE(sheet()->payButton()->enabled());
  // Back to the 30-day plan. Together with SBP and the Netherlands it makes up the order body that
  // is compared below.
  sheet()->selectTariff((*sheet()->tariffs())[1]);
  tapChoice("Netherlands");

  // Read before the click, so the 8 s measured later take in the creation of the payment as well
  // as both status checks.
  const double started = now();
  sheet()->payButton()->button().clicked();
  // The null check matters: the predicate runs on every turn, and a sheet that closed by mistake
  // must fail the test, not crash it.
  ASSERT_TRUE(until([this] { return sheet() && sheet()->stage() == PurchaseStage::waiting; }));
  EXPECT_TRUE(shows(*sheet(), "Waiting for payment"));
  const std::vector<Json> created = requestsTo("/api/app/payments");
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(Json::parse(created[0]["body"].get<std::string>()),
            Json::parse(R"({"planId":"m1","mode":"new","location":"🇳🇱","method":44})"));
  // The checkout page opened in the payment window, not in the browser.
  ASSERT_EQ(webView.pages.size(), 1u);
  const std::string payUrl = webView.pages[0];
  // rfind with position 0 can match only at the start, so this is a prefix test; the rest of the
  // address is up to the service.
  EXPECT_EQ(payUrl.rfind(service->origin() + "/pay/", 0), 0u);
  EXPECT_TRUE(openedUrls.empty());

  // A closed sheet ends this wait too, and the assertion after it then reports that case on its
  // own.
  ASSERT_TRUE(until([this] { return !sheet() || sheet()->stage() != PurchaseStage::waiting; }));
  ASSERT_NE(sheet(), nullptr);
  EXPECT_EQ(sheet()->stage(), PurchaseStage::paid);
  // Two checks, 4 s apart; the second one said "paid".
  EXPECT_NEAR(now() - started, 8.0, 0.5);
  EXPECT_EQ(requestsTo("/api/app/payments/1001").size(), 2u);
  EXPECT_TRUE(shows(*sheet(), "Paid"));
  EXPECT_TRUE(shows(*sheet(), "Your new key is already in “Servers” – you can connect."));
  // The bought key arrived as a subscription.
  ASSERT_EQ(account->keys().size(), 2u);
  EXPECT_EQ(account->keys()[1].locationKey, "🇳🇱");
  EXPECT_TRUE(hasSubscription(subscriptionIdOf(2)));
  EXPECT_TRUE(account->isFromAccount(subscriptionIdOf(2)));

  sheet()->doneButton()->button().clicked();
  settle();
  EXPECT_EQ(host().modalCount(), 0u);
  // The payment address counts as a secret like the token: neither the whole address nor its query
  // part may reach the log.
  expectNoSecretsInLog({"token-1", payUrl, "secret=pay"});
}

// A choice made with the keyboard rebuilds the form; the focus stays on the
// chosen pill, so the next key goes on from there.
TEST_F(PurchaseSheetTest, AChoiceMadeWithTheKeyboardKeepsTheFocus) {
  startService();
  signInDirectly();
  ASSERT_NE(open(), nullptr);
  for (const char* label : {"SBP", "Netherlands"}) {
    SCOPED_TRACE(label);
    ASSERT_NE(sheet()->choice(label), nullptr);
    sheet()->choice(label)->grab_focus();
    test::pressKey(*_window, GDK_KEY_space);
    settle();
    // The key press rebuilt the form, so the pill that had the focus is no longer the one on
    // screen. The focus is compared with the new widget of the same label.
    Choice* chosen = sheet()->choice(label);
    ASSERT_NE(chosen, nullptr);
    EXPECT_TRUE(chosen->selected());
    EXPECT_EQ(_window->get_focus(), chosen);
  }
}

TEST_F(PurchaseSheetTest, AnOrderNeverPaidTimesOutAndTheWindowsReturnChecksAtOnce) {
  // With -1 the order never turns paid, so only the time limit can end the wait.
  startService(Json{{"paidAfterPolls", -1}});
  signInDirectly();
  webView.available = false;  // no WebKit: the browser takes the page
  browser = std::make_unique<InAppBrowser>(*scope, webView);
  PurchaseSheet* form = open();
  ASSERT_NE(form, nullptr);
  form->pay();
  ASSERT_TRUE(until([this] { return sheet()->stage() == PurchaseStage::waiting; }));
  ASSERT_EQ(openedUrls.size(), 1u);
  EXPECT_EQ(openedUrls[0].rfind(service->origin() + "/pay/", 0), 0u);
  EXPECT_EQ(logLines("Окно оплаты недоступно"), 1);

  // Back from the browser after 1 s: one check at once, not a second one
  // while it runs.
  runFor(1s);
  const size_t before = requestsTo("/api/app/payments/1001").size();
  // The second notice comes while the check started by the first is still running, and it must not
  // start another: the count may grow by one only.
  scope->resumed.notifyListeners();
  scope->resumed.notifyListeners();
  ASSERT_TRUE(until([&] { return requestsTo("/api/app/payments/1001").size() > before; }));
  EXPECT_LT(now(), 4.5);
  EXPECT_EQ(requestsTo("/api/app/payments/1001").size(), before + 1);

  // Takes back the second spent in the browser, so the time runs from about the moment the waiting
  // began.
  const double waitingFrom = now() - 1;
  ASSERT_TRUE(until([this] { return sheet()->stage() != PurchaseStage::waiting; }));
  EXPECT_EQ(sheet()->stage(), PurchaseStage::timeout);
  // The first check after 900 s.
  EXPECT_GT(now() - waitingFrom, 900.0);
  // The limit is noticed at a status check, not by a timer of its own. With checks 4 s apart, the
  // first one past 900 s comes by 904 s; the other half second is slack.
  EXPECT_LE(now() - waitingFrom, 904.5);
  EXPECT_TRUE(shows(*sheet(), "Payment not confirmed"));
  const size_t checks = requestsTo("/api/app/payments/1001").size();
  // At one check every 4 s a poll still running would add about fifteen requests in this minute.
  runFor(60s);
  EXPECT_EQ(requestsTo("/api/app/payments/1001").size(), checks) << "the poll stopped";
}

TEST_F(PurchaseSheetTest, APromoCodeIsTrimmedRefusalsAreShownAndAKeyArrives) {
  startService();
  signInDirectly();
  PurchaseSheet* form = open();
  ASSERT_NE(form, nullptr);
  tapChoice("Promo code");
  ASSERT_EQ(sheet()->payButton(), nullptr);
  EXPECT_FALSE(shows(*sheet(), "Duration"));
  Gtk::Entry& code = sheet()->promoEntry();
  // Spaces alone are an empty code once trimmed, so there is nothing to redeem.
  code.set_text("   ");
  EXPECT_FALSE(sheet()->redeemButton()->enabled());

  code.set_text(" nope ");
  EXPECT_TRUE(sheet()->redeemButton()->enabled());
  sheet()->redeemButton()->button().clicked();
  ASSERT_TRUE(until([this] { return !host().snackBarText().empty(); }));
  EXPECT_EQ(host().snackBarText(), "Promo code not found\nCheck the spelling and try again");
  EXPECT_EQ(sheet()->stage(), PurchaseStage::form);
  // Trimming applies to what is sent, not to the entry: the spaces stay so that the user can
  // correct the code in place.
  EXPECT_EQ(sheet()->promoEntry().get_text(), " nope ") << "the typed code stays";

  tapChoice("Finland");
  sheet()->promoEntry().set_text(" WELCOME ");
  // What Enter does in the entry; it redeems just as the button does.
  sheet()->promoEntry().activate();
  ASSERT_TRUE(until([this] { return sheet()->stage() == PurchaseStage::promoDone; }));
  const std::vector<Json> redeemed = requestsTo("/api/app/promocodes");
  // The refused code was sent too, so the good one is the second request, at index 1.
  ASSERT_EQ(redeemed.size(), 2u);
  EXPECT_EQ(Json::parse(redeemed[1]["body"].get<std::string>()),
            Json::parse(R"({"code":"WELCOME","location":"🇫🇮"})"));
  EXPECT_TRUE(shows(*sheet(), "Promo code applied"));
  EXPECT_TRUE(hasSubscription(subscriptionIdOf(2)));
}

TEST_F(PurchaseSheetTest, RenewingExtendsTheKeyAndAHandAddedSubscriptionBuysANewOne) {
  startService();
  signInDirectly();
  // A subscription of no key, added by hand.
  importKey(service->origin() + "/sub/77");
  ASSERT_TRUE(hasSubscription(subscriptionIdOf(77)));
  // Copied out of the list by id, so both stay usable while the purchase changes the
  // subscriptions.
  std::optional<Subscription> hand, bought;
  for (const Subscription& subscription : state->subscriptions()) {
    if (subscription.id == subscriptionIdOf(77)) hand = subscription;
    if (subscription.id == subscriptionIdOf(1)) bought = subscription;
  }
  ASSERT_TRUE(hand && bought);

  scope->rootNavigator = nullptr;
  TaskScope tasks;
  // Spawned, not run to its end, so that the test can act on the sheet in the meantime.
  tasks.spawn(renewSubscription(*_page, *scope, hand));
  ASSERT_TRUE(until([this] { return sheet() && sheet()->tariffs(); }));
  // No key of the account stands behind this subscription, so there is nothing to extend and the
  // sheet offers a new key, promo codes included.
  EXPECT_FALSE(sheet()->renew());
  EXPECT_TRUE(shows(*sheet(), "Buy a key"));
  EXPECT_NE(sheet()->choice("Promo code"), nullptr);
  // The first sheet has to go before the second opens, or the lookup could find the wrong one.
  host().closeTop();
  settle();

  tasks.spawn(renewSubscription(*_page, *scope, bought));
  ASSERT_TRUE(until([this] { return sheet() && sheet()->tariffs(); }));
  EXPECT_TRUE(sheet()->renew());
  EXPECT_TRUE(shows(*sheet(), "Renew key"));
  EXPECT_TRUE(shows(*sheet(), bought->displayTitle()));
  // A renewed key stays in its country, so neither promo codes nor countries are offered, and the
  // order names the key by `keyId` in place of a location.
  EXPECT_EQ(sheet()->choice("Promo code"), nullptr);
  EXPECT_EQ(sheet()->choice("Auto"), nullptr);
  EXPECT_TRUE(requestsTo("/api/app/locations").size() == 1u) << "only the first sheet asked";
  sheet()->pay();
  ASSERT_TRUE(until([this] { return sheet()->stage() == PurchaseStage::paid; }));
  EXPECT_EQ(Json::parse(requestsTo("/api/app/payments")[0]["body"].get<std::string>()),
            Json::parse(R"({"planId":"m1","mode":"extend","keyId":1,"method":44})"));
  EXPECT_TRUE(shows(*sheet(), "Key renewed"));
  EXPECT_TRUE(shows(*sheet(), "The new expiry date is already in the app."));
}

TEST_F(PurchaseSheetTest, ATokenRevokedMidPurchaseSignsOutAndClosesTheSheet) {
  startService();
  signInDirectly();
  // This subscription does not belong to the account; it shows that signing out removes the
  // account's own ones and no others.
  importKey(service->origin() + "/sub/77");
  ASSERT_TRUE(hasSubscription(subscriptionIdOf(77)));
  PurchaseSheet* form = open();
  ASSERT_NE(form, nullptr);
  form->pay();
  ASSERT_TRUE(until([this] { return sheet()->stage() == PurchaseStage::waiting; }));
  // The token dies while the sheet is polling for the payment, with no action by the user in
  // between.
  run(service->revoke());

  ASSERT_TRUE(until([this] { return host().modalCount() == 0; }));
  EXPECT_FALSE(account->token().has_value());
  EXPECT_EQ(host().snackBarText(), L10n::s().purchaseSignedOut);
  EXPECT_FALSE(hasSubscription(subscriptionIdOf(1))) << "the account's key went";
  EXPECT_TRUE(hasSubscription(subscriptionIdOf(77))) << "the hand-added one stayed";
}

TEST_F(PurchaseSheetTest, LoadingFailuresAreShownInTheSheet) {
  // The refusal carries a status but no message, so the app's own text is shown with the status in
  // brackets. The error also ends the wait in open(), which would otherwise look for plans that
  // never come.
  startService(Json{{"refuse", {{"/api/tariffs", {{"status", 503}}}}}});
  signInDirectly();
  L10n::instance().setLanguage(AppLanguage::ru);
  PurchaseSheet* form = open();
  ASSERT_NE(form, nullptr);
  EXPECT_TRUE(shows(*form, "Не удалось загрузить тарифы: Тарифы не загрузились (503)"));
  EXPECT_EQ(form->payButton(), nullptr);
}

}  // namespace
}  // namespace zelk::ui
