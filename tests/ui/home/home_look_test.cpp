// test-links: zelk_ui
// Draws the connection screens in every state that matters, in both themes
// and both languages, as a person would see them. With ZELK_SCREENSHOT_DIR
// set the pictures are written there as PNG files to look at.
#include <cairo.h>
#include <gtkmm/window.h>

#include <cstdlib>
#include <cstring>

#include "core/net/http_client.hpp"
#include "support/app_state_test_access.hpp"
#include "support/http_server.hpp"
#include "ui/components/badges.hpp"
#include "ui/components/cards.hpp"
#include "ui/features/home/connection_hero.hpp"
#include "ui/features/home/home_screen.hpp"
#include "ui/features/home/vpn_page.hpp"
#include "ui/startup.hpp"
#include "../scope_fixture.hpp"

namespace zelk::ui {
namespace {

using namespace std::chrono_literals;
using zelk::test::Reply;
using zelk::test::ServedRequest;

// Makes a key that differs from the others in host and name alone. The name goes into the fragment
// as it is, without percent-encoding, flag emoji included.
std::string vless(const std::string& host, const std::string& name) {
  return "vless://b831381d-6324-4d53-ad4f-8cda48b30811@" + host + ":443?security=tls#" + name;
}

// Fixture for the picture tests: a state fed by a local server, and helpers that show a screen in
// a fresh window and draw it. A test sets up the state, then calls showIn() and shoot() for each
// look.
class HomeLookTest : public test::ScopeUiTest {
 protected:
  void SetUp() override {
    ScopeUiTest::SetUp();
    // A static local, so the fonts are registered once per process and not again for each test.
    static const bool fonts = registerBundledFonts(std::string(ZELK_BIN_DIR) + "/assets/fonts");
    (void)fonts;
    state->setHttpClient(&client);
    // The used traffic is the sum of both directions: 536870912 + 1073741824 = 1610612736 bytes,
    // which is 1.5 GB of 1024-based units. The expiry lies 60 hours, or two and a half days, after
    // the fake clock's start, inside the 72 hours in which the banner appears.
    server.on("/sub", [](const ServedRequest&) {
      Reply reply;
      reply.body = vless("de.example", "🇩🇪 Berlin") + "\n" + vless("nl.example", "🇳🇱 Amsterdam");
      // Two days left, 1.5 of 50 GB used.
      reply.headers = {{"profile-title", "Dovo Premium"},
                       {"subscription-userinfo",
                        "upload=536870912; download=1073741824; total=53687091200; expire=" +
                            std::to_string(1736942400 + 60 * 3600)}};
      return reply;
    });
  }
  void TearDown() override {
    // The theme object is shared by the whole process and forEachLook() ends on the light one, so
    // the next test would otherwise start with it.
    AppTheme::instance().setDark(true, false);
    ScopeUiTest::TearDown();
  }

  // Draws the window into a picture; false when nothing was drawn.
  bool shoot(const std::string& name) {
    // The X server answers in real time: let it map the window and GTK lay
    // it out, with virtual time standing still meanwhile. A window drawn
    // too early comes out blank, so that is tried again.
    fake().setFrozen(true);
    cairo_surface_t* surface = nullptr;
    bool drawn = false;
    // Up to 20 tries; the last picture is kept even if it is blank, and then the result is false.
    for (int attempt = 0; attempt < 20 && !drawn; ++attempt) {
      // The window counts as settled after 20 rounds in a row in which it is mapped and no event
      // waits. One event sets the count back to 0, and 500 rounds are the limit. The 1 ms sleep in
      // idle rounds gives the X server time to answer, since the iteration itself does not block.
      for (int i = 0, quiet = 0; i < 500 && quiet < 20; ++i) {
        quiet = !gtk_events_pending() && _window->get_mapped() ? quiet + 1 : 0;
        if (!gtk_events_pending()) g_usleep(1000);
        gtk_main_iteration_do(false);
      }
      // Frees the picture of the failed try before, so that one surface at most is left for the
      // code after the loop.
      if (surface != nullptr) cairo_surface_destroy(surface);
      surface = draw();
      drawn = notBlank(surface);
    }
    fake().setFrozen(false);
    if (const char* dir = std::getenv("ZELK_SCREENSHOT_DIR")) {
      cairo_surface_write_to_png(surface, (std::string(dir) + "/" + name + ".png").c_str());
    }
    cairo_surface_destroy(surface);
    return drawn;
  }

  // Renders the widget tree into memory at its current size, so the window must have been laid
  // out. The caller owns the surface. The flush is needed before notBlank() reads the pixels
  // directly.
  cairo_surface_t* draw() {
    cairo_surface_t* surface = cairo_image_surface_create(
        CAIRO_FORMAT_RGB24, _window->get_allocated_width(), _window->get_allocated_height());
    cairo_t* cr = cairo_create(surface);
    gtk_widget_draw(GTK_WIDGET(_window->gobj()), cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    return surface;
  }

  // Anything but one flat colour means the screen was drawn.
  static bool notBlank(cairo_surface_t* surface) {
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const int w = cairo_image_surface_get_width(surface);
    const int h = cairo_image_surface_get_height(surface);
    // Compares every seventh pixel in both directions with the top left one; a 420 by 760 window
    // gives 60 * 109 = 6540 samples. Three of the four bytes are compared, as the fourth is unused
    // in RGB24 on a little-endian machine.
    for (int y = 0; y < h; y += 7) {
      for (int x = 0; x < w; x += 7) {
        if (std::memcmp(data + y * stride + x * 4, data, 3) != 0) return true;
      }
    }
    return false;
  }

  // Deleting the old window also deletes the managed widgets in it, including the host and the
  // previous content. The content passed in must therefore be new for each call.
  void showIn(Gtk::Widget& content, int width, int height) {
    delete _window;
    _host = nullptr;
    _page = Gtk::make_managed<Gtk::Box>();
    _host = Gtk::make_managed<AppOverlayHost>(*_page);
    _window = new Gtk::Window();
    _window->set_default_size(width, height);
    _window->add(*_host);
    _page->pack_start(content, Gtk::PACK_EXPAND_WIDGET);
    _window->show_all();
  }

  // What the servers panel of the wide shell might hold.
  Gtk::Widget* panelStandIn() {
    auto* panel = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
    panel->pack_start(*SectionHeader("Dovo Premium"), Gtk::PACK_SHRINK);
    auto* list = Gtk::make_managed<AppList>();
    for (const char* name : {"Berlin", "Amsterdam", "Helsinki"}) {
      list->append(*Gtk::make_managed<AppRow>(
          AppRowProps{.title = name, .leading = Gtk::make_managed<CountryChip>("DE", 30)}));
    }
    panel->pack_start(*list, Gtk::PACK_SHRINK);
    return panel;
  }

  // Every theme in every language when the pictures are wanted; otherwise
  // two of the four, which draw every part.
  void forEachLook(const std::function<void(const std::string& suffix)>& each) {
    const bool all = std::getenv("ZELK_SCREENSHOT_DIR") != nullptr;
    for (bool dark : {true, false}) {
      for (AppLanguage language : {AppLanguage::en, AppLanguage::ru}) {
        // Keeps the pairs where dark goes with English and light with Russian. Dark with Russian
        // and light with English are skipped, yet both themes and both languages are still seen.
        if (!all && dark != (language == AppLanguage::en)) continue;
        AppTheme::instance().setDark(dark, false);
        L10n::instance().setLanguage(language);
        each(std::string(dark ? "dark" : "light") + "-" + appLanguageName(language));
      }
    }
  }

  HttpClient client{HttpClientOptions{.proxy = "DIRECT"}};
  zelk::test::LocalHttpServer server;
};

TEST_F(HomeLookTest, TheHomeScreenWithoutServers) {
  forEachLook([&](const std::string& look) {
    showIn(*Gtk::make_managed<HomeScreen>(*scope, [] {}), 420, 760);
    EXPECT_TRUE(shoot("home-empty-" + look));
  });
}

TEST_F(HomeLookTest, TheHomeScreenConnected) {
  ASSERT_TRUE(run(state->importSubscription(server.url("/sub"))).ok);
  AppStateTestAccess::latencies(*state)[state->selected()->id] = 84;
  run(state->connect());
  runFor(65s);
  ASSERT_EQ(state->status(), ConnectionStatus::connected);
  forEachLook([&](const std::string& look) {
    auto* screen = Gtk::make_managed<HomeScreen>(*scope, [] {});
    showIn(*screen, 420, 760);
    // Fixed figures replace the live ones, so the pictures do not depend on traffic. The 65
    // seconds match the time run above.
    screen->hero().setClock(65, 12.34, 1.5);
    EXPECT_TRUE(shoot("home-connected-" + look));
  });
}

TEST_F(HomeLookTest, TheHomeScreenOffAndConnectingOnAShortPage) {
  run(state->importKey(vless("fi.example", "Helsinki")));
  forEachLook([&](const std::string& look) {
    AppStateTestAccess::setStatus(*state, ConnectionStatus::disconnected);
    state->notifyListeners();
    showIn(*Gtk::make_managed<HomeScreen>(*scope, [] {}), 420, 760);
    EXPECT_TRUE(shoot("home-off-" + look));
    AppStateTestAccess::setStatus(*state, ConnectionStatus::connecting);
    state->notifyListeners();
    showIn(*Gtk::make_managed<HomeScreen>(*scope, [] {}), 360, 600);
    // The arc makes half a turn in 550 ms, so this stops it at a quarter turn, where it is plainly
    // visible.
    runFor(275ms);
    EXPECT_TRUE(shoot("home-connecting-" + look));
  });
  // The status was forced without the engine taking part, so it is put back before the fixture is
  // torn down.
  AppStateTestAccess::setStatus(*state, ConnectionStatus::disconnected);
}

TEST_F(HomeLookTest, TheWidePage) {
  ASSERT_TRUE(run(state->importSubscription(server.url("/sub"))).ok);
  run(state->selectAuto(state->subscriptions().front().id));
  run(state->connect());
  runFor(3725s);
  forEachLook([&](const std::string& look) {
    // One width on each side of the point where the layout changes: at 1048 the panel sits beside
    // the hero, at 700 it does not. The panel is made anew for each, since showIn() deletes the
    // one before.
    for (int width : {1048, 700}) {
      auto* page = Gtk::make_managed<VpnPage>(*scope, *panelStandIn());
      showIn(*page, width, 760);
      page->hero().setClock(3725, 48.2, 3.1);
      EXPECT_TRUE(shoot("vpn-page-" + std::to_string(width) + "-" + look));
    }
  });
}

}  // namespace
}  // namespace zelk::ui
