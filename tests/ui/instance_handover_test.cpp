// test-links: X11
// One running instance: a later start of the real runner hands its link (or
// only a request to raise the window) to the running one over the session bus
// and ends, takes over when the running one is gone, and, when it cannot reach
// it, says in a dialog that the settings are in use.
#include <gio/gio.h>
#include <gtest/gtest.h>
// After gtest: Xlib defines None, a name gtest uses.
#include <X11/Xlib.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <string>

#include "core/l10n/app_localizations.hpp"
#include "support/app_process.hpp"
#include "support/private_bus.hpp"
#include "support/temp_dir.hpp"
#include "support/x11_windows.hpp"

namespace {

using namespace std::chrono_literals;
using namespace zelk::test;

constexpr char kAppId[] = "com.dovovur.app";
constexpr char kTitle[] = "Dovo VUR";
// What the import link carries must never reach a log.
constexpr char kSecret[] = "s3cr3t-token";

class InstanceHandOverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    _connection = openDisplay();
    _display = _connection.get();
    ASSERT_NE(_display, nullptr) << "needs an X display: run the suite through scripts/test";
    _env = scratchUser(_home);
    _env["G_MESSAGES_DEBUG"] = "zelk-links";
    _env["LANG"] = "C.UTF-8";
    _env["LANGUAGE"] = "en";
  }
  std::unique_ptr<AppProcess> start(const std::string& name, std::vector<std::string> args = {}) {
    args.insert(args.begin(), std::string(ZELK_BIN_DIR) + "/zelk_vpn");
    auto process = std::make_unique<AppProcess>(args, _env, _home.file(name + ".log"));
    EXPECT_TRUE(process->started());
    return process;
  }

  // Started and showing its window.
  std::unique_ptr<AppProcess> startShown(const std::string& name) {
    auto process = start(name);
    auto* p = process.get();
    const auto window =
        waitForMappedWindow(_display, p->pid(), kTitle, 30s, [p] { return p->running(); });
    EXPECT_TRUE(window.has_value()) << name << " mapped no window: " << p->output();
    return process;
  }

  DisplayConnection _connection;
  Display* _display = nullptr;
  TempDir _home;
  Environment _env;
};

TEST_F(InstanceHandOverTest, ALaterStartHandsItsLinkToTheRunningInstanceAndEnds) {
  PrivateBus bus;
  ASSERT_TRUE(bus.ok());
  auto first = startShown("first");
  ASSERT_TRUE(bus.waitForName(kAppId));

  const std::string link = std::string("zelk://import?url=https%3A%2F%2Fsub.example%2F") + kSecret;
  auto second = start("second", {"--verbose", link});
  EXPECT_EQ(second->waitExit(30s), 0) << second->output();
  EXPECT_TRUE(first->waitForOutput("Link received: zelk://import", 10s)) << first->output();
  EXPECT_EQ(first->output().find(kSecret), std::string::npos);
  EXPECT_EQ(second->output().find(kSecret), std::string::npos);
  // It ended before the module ran: no window, no settings lock taken.
  EXPECT_FALSE(findMappedWindow(_display, second->pid(), kTitle).has_value());
  EXPECT_EQ(second->output().find(zelk::lookupAppLocalizations("en").storeLocked),
            std::string::npos);

  // Without a link the running window is asked to come to the front.
  auto third = start("third");
  EXPECT_EQ(third->waitExit(30s), 0) << third->output();
  EXPECT_TRUE(first->waitForOutput("Raise requested", 10s)) << first->output();
  EXPECT_TRUE(first->running());
}

TEST_F(InstanceHandOverTest, AStartAfterTheRunningInstanceDiedBecomesTheRunningInstance) {
  PrivateBus bus;
  ASSERT_TRUE(bus.ok());
  auto first = startShown("first");
  ASSERT_TRUE(bus.waitForName(kAppId));
  first->signal(SIGKILL);
  ASSERT_TRUE(first->waitExit(10s).has_value());

  auto second = startShown("second");
  EXPECT_TRUE(second->running());
  EXPECT_TRUE(bus.waitForName(kAppId));
}

// The id is owned by another program (this test): the start hands it
// nothing, not even the link it was given, and runs by itself.
TEST_F(InstanceHandOverTest, AForeignOwnerOfTheNameGetsNoLinkAndTheApplicationStarts) {
  PrivateBus bus;
  ASSERT_TRUE(bus.ok());
  GDBusConnection* squatter = g_dbus_connection_new_for_address_sync(
      bus.address().c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  ASSERT_NE(squatter, nullptr);
  GVariant* reply = g_dbus_connection_call_sync(
      squatter, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "RequestName", g_variant_new("(su)", kAppId, 4u), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  ASSERT_NE(reply, nullptr);
  g_variant_unref(reply);

  guint calls = 0;
  const guint filter = g_dbus_connection_add_filter(
      squatter,
      [](GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
        if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL)
          ++*static_cast<guint*>(data);
        return message;
      },
      &calls, nullptr);

  _env.erase("G_MESSAGES_DEBUG");  // its lines (on stdout) would write over the warning's
  auto start = this->start("alone", {std::string("zelk://import?url=") + kSecret});
  auto* p = start.get();
  EXPECT_TRUE(waitForMappedWindow(_display, p->pid(), kTitle, 30s, [p] { return p->running(); })
                  .has_value())
      << start->output();
  EXPECT_TRUE(start->running());
  EXPECT_TRUE(start->waitForOutput("held by another program", 10s)) << start->output();
  EXPECT_EQ(start->output().find("The running instance did not answer"), std::string::npos);
  EXPECT_EQ(g_atomic_int_get(&calls), 0u) << "nothing was sent to the squatter";

  g_dbus_connection_remove_filter(squatter, filter);

  g_dbus_connection_close_sync(squatter, nullptr, nullptr);
  g_object_unref(squatter);
}

TEST_F(InstanceHandOverTest, WithoutASessionBusALaterStartSaysSoInADialog) {
  _env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + _home.file("no-bus");
  for (const auto& [language, locale] : {std::pair{"en", "C.UTF-8"}, {"ru", "ru_RU.UTF-8"}}) {
    _env["LANGUAGE"] = language;
    _env["LANG"] = locale;
    auto first = startShown(std::string("first-") + language);
    ASSERT_TRUE(first->running());

    auto second = start(std::string("second-") + language, {"zelk://import?url=x"});
    auto* p = second.get();
    const auto dialog =
        waitForMappedWindow(_display, p->pid(), kTitle, 30s, [p] { return p->running(); });
    ASSERT_TRUE(dialog.has_value()) << second->output();
    EXPECT_LT(dialog->width, 1280) << "the dialog, not the application window";
    EXPECT_NE(second->output().find(zelk::lookupAppLocalizations(language).storeLocked),
              std::string::npos)
        << second->output();

    requestClose(_display, dialog->id);
    EXPECT_EQ(second->waitExit(30s), 1) << second->output();
    EXPECT_TRUE(first->running());
  }
}

}  // namespace
