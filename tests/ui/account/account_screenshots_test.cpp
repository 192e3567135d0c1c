// test-links: zelk_ui
// Pictures of the account page, the purchase sheet in its stages and the
// location sheet, dark and light, English and Russian, narrow (and once wide), for
// a person to look at. Runs only when ZELK_SCREENSHOT_DIR names a folder.
#include "account_fixture.hpp"
#include "core/l10n/l10n.hpp"
#include "ui/features/account/account_screen.hpp"
#include "ui/features/account/account_section.hpp"
#include "ui/features/account/location_sheet.hpp"
#include "ui/features/account/purchase_sheet.hpp"
#include "ui/navigation/navigator.hpp"
#include "ui/screenshot.hpp"
#include "ui/theme/app_theme.hpp"

namespace zelk::ui {
namespace {

using Json = nlohmann::ordered_json;

// Each variant gets a fresh window, since theme, language and width are chosen before its widgets
// are built. The test then drives the real sheets from stage to stage and shoots each one.
class AccountScreenshots : public test::AccountUiTest {
 protected:
  void SetUp() override {
    const char* dir = g_getenv("ZELK_SCREENSHOT_DIR");
    // An empty value counts as unset. GTEST_SKIP returns from here, so the base fixture's SetUp
    // does not run and the test body is skipped.
    if (dir == nullptr || *dir == '\0') GTEST_SKIP() << "ZELK_SCREENSHOT_DIR is not set";
    _out = dir;
    AccountUiTest::SetUp();
  }

  void shoot(const std::string& name) {
    // Two painted frames of the window (the first may still carry a resize
    // or a page just shown), without letting virtual time move the stage on.
    // Frames come from the display's clock, so the wait is for them, not
    // for a number of loop turns.
    fake().setFrozen(true);
    Gtk::Window& window = *_window;
    GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window.gobj()));
    int painted = 0;
    // The handler counts into a local variable, so it must be disconnected before this function
    // returns.
    const gulong handler = g_signal_connect_swapped(
        clock, "after-paint", G_CALLBACK(+[](int* count) { ++*count; }), &painted);
    // Real time, because virtual time is frozen here; the five seconds cover both frames together.
    const gint64 limit = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
    for (int frame = 1; frame <= 2; ++frame) {
      // The second redraw is requested after the first was painted; two requests at once could
      // merge into a single frame.
      window.queue_draw();
      while (painted < frame && g_get_monotonic_time() < limit) {
        // The iteration does not block, so the time limit is still checked when no event arrives;
        // the short sleep keeps the loop from spinning.
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
      }
    }
    g_signal_handler_disconnect(clock, handler);
    fake().setFrozen(false);
    EXPECT_GE(painted, 2) << name << ": the window drew no frame";
    const std::string file = _out + "/" + name + "-" + _variant + ".png";
    EXPECT_TRUE(test::writeScreenshot(window, file)) << file;
  }

  // One window per variant: theme, language and width.
  void variant(bool dark, AppLanguage language, int width) {
    // Clearing both pointers makes host() build a new window; the settle() lets work left over
    // from the old one finish before the theme and language change.
    delete _window;
    _window = nullptr;
    _host = nullptr;
    settle();
    AppTheme::instance().setDark(dark, false);
    L10n::instance().setLanguage(language);
    // Becomes part of the file name: dark, English and 420 wide give "dark-en-narrow", while 1280
    // gives "dark-en".
    _variant = std::string(dark ? "dark" : "light") + "-" +
               (language == AppLanguage::ru ? "ru" : "en") + (width < 600 ? "-narrow" : "");
    host();
    _window->resize(width, width < 600 ? 760 : 800);
    auto* navigator = Gtk::make_managed<Navigator>(*Gtk::make_managed<AccountSection>(*scope));
    // Without this a picture could catch a page halfway through its slide.
    navigator->set_transition_duration(0);
    _page->pack_start(*navigator);
    navigator->show_all();
    // Replaces the pointer to the previous window's navigator, which was deleted with that window.
    scope->rootNavigator = navigator;
    settle();
  }

  template <class T>
  T* waitFor(const std::function<bool(T&)>& ready) {
    // The widget is looked up again after the wait, as a rebuild may have replaced the one that
    // was ready. The result is null if no such widget is in the window.
    until([&] {
      T* found = find<T>();
      return found != nullptr && ready(*found);
    });
    return find<T>();
  }

  std::string _out;
  std::string _variant;
};

TEST_F(AccountScreenshots, AccountPurchaseAndLocation) {
  // The keys are chosen to show different rows: one with a distant expiry, one about to expire,
  // and an inactive advertising key.
  startService(Json{{"paidAfterPolls", 1},
                    {"keys",
                     {{{"id", 1}, {"subscriptionUrl", "{origin}/sub/1"}, {"location", "Germany"},
                       {"name", "Home"}, {"active", true}, {"country", "🇩🇪 Germany"},
                       {"expiryAt", "2025-02-14T12:00:00Z"}, {"locationKey", "🇩🇪"},
                       {"canChangeLocation", true}},
                      {{"id", 2}, {"subscriptionUrl", "{origin}/sub/2"}, {"location", "Finland"},
                       {"active", true}, {"country", "🇫🇮"}, {"expiryAt", "2025-01-16T12:00:00Z"}},
                      {{"id", 3}, {"subscriptionUrl", "{origin}/sub/3"}, {"location", ""},
                       {"active", false}, {"isAd", true}}}}});
  signInDirectly();
  TaskScope tasks;
  // Two themes and two languages at the narrow width plus one wide variant make five, with ten
  // pictures each, so a full run writes 50 files.
  for (const bool dark : {true, false}) {
    for (const AppLanguage language : {AppLanguage::en, AppLanguage::ru}) {
      for (const int width : {420, 1280}) {
        // Wide once: the sheets and the page only centre their column there.
        if (width > 600 && !(dark && language == AppLanguage::en)) continue;
        variant(dark, language, width);
        shoot("account-card");
        tasks.spawn(openAccount(*_page, *scope));
        waitFor<AccountScreen>([this](AccountScreen&) { return !account->syncing(); });
        shoot("account-screen");

        showPurchaseSheet(*_page, *scope);
        PurchaseSheet* sheet =
            waitFor<PurchaseSheet>([](PurchaseSheet& s) { return s.tariffs().has_value(); });
        shoot("purchase-form");
        sheet->selectTariff((*sheet->tariffs())[0]);
        sheet->selectMethod(PaymentMethod::card);
        shoot("purchase-min-amount");
        sheet->choosePromo();
        settle();
        sheet->promoEntry().set_text("WELCOME2025");
        shoot("purchase-promo");
        // Moves off the card and the first tariff before paying, so the payment stages are shown
        // for the second tariff by SBP.
        sheet->selectMethod(PaymentMethod::sbp);
        sheet->selectTariff((*sheet->tariffs())[1]);
        settle();
        sheet->pay();
        sheet = waitFor<PurchaseSheet>(
            [](PurchaseSheet& s) { return s.stage() == PurchaseStage::waiting; });
        // The freeze inside shoot() matters here: if virtual time ran on, the next poll could turn
        // the sheet to paid before the picture is taken.
        shoot("purchase-waiting");
        sheet = waitFor<PurchaseSheet>(
            [](PurchaseSheet& s) { return s.stage() == PurchaseStage::paid; });
        shoot("purchase-paid");
        host().closeTop();

        run(service->setState(Json{{"paidAfterPolls", -1}}));
        showPurchaseSheet(*_page, *scope, 1, std::string("Home"));
        sheet = waitFor<PurchaseSheet>([](PurchaseSheet& s) { return s.tariffs().has_value(); });
        shoot("purchase-renew");
        sheet->pay();
        waitFor<PurchaseSheet>([](PurchaseSheet& s) { return s.stage() == PurchaseStage::timeout; });
        shoot("purchase-timeout");
        host().closeTop();
        run(service->setState(Json{{"paidAfterPolls", 1}}));

        // The first key is the one allowed to change its location. The wait covers loading and
        // probing, so the picture shows the finished list.
        showLocationSheet(*_page, *scope, account->keys().at(0), subscriptionIdOf(1));
        waitFor<LocationSheet>([](LocationSheet& s) { return !s.loading() && !s.probing(); });
        shoot("location-sheet");
        host().closeTop();
        // Leaves the account page, so the variant ends on the settings card where it began.
        scope->rootNavigator->popToFirst();
        settle();
      }
    }
  }
}

}  // namespace
}  // namespace zelk::ui
