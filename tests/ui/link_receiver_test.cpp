// test-links: zelk_platform
// The incoming-link receiver in this process, as the running instance on a
// private session bus: the launch link among the entry arguments, links that
// arrive over the bus, and what it refuses.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/link_receiver.hpp"
#include "platform/link_receiver_plugin.h"
#include "platform/view.h"
#include "support/private_bus.hpp"

namespace {

using zelk::platform::LinkReceiver;

// Runs the default main context without blocking until done() holds, for at most 4000 rounds. The
// 2 ms sleep comes only when nothing was ready, so an idle loop gives up after about 8 seconds.
// Giving up is silent, so callers must check their condition again afterwards.
void iterateUntil(const std::function<bool()>& done) {
  for (int i = 0; i < 4000 && !done(); ++i) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
  }
}

// data is the fixture's _log. Keeping the whole text lets a test check both that a message was
// written and that a link's contents were not.
void captureLog(const gchar*, GLogLevelFlags, const gchar* message, gpointer data) {
  static_cast<std::string*>(data)->append(message).append("\n");
}

class LinkReceiverTest : public ::testing::Test {
 protected:
  // One bus for the suite: GIO keeps its first session connection for good.
  static void SetUpTestSuite() { _bus = new zelk::test::PrivateBus(); }
  static void TearDownTestSuite() {
    delete _bus;
    _bus = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs an X display: run through scripts/test";
    ASSERT_TRUE(_bus->ok());
    // The mask takes messages of every level, so a refusal is captured whether it is logged as a
    // warning or as information.
    _handler = g_log_set_handler("zelk-links", G_LOG_LEVEL_MASK, captureLog, &_log);
  }

  void TearDown() override {
    g_log_remove_handler("zelk-links", _handler);
    if (_client != nullptr) {
      g_dbus_connection_close_sync(_client, nullptr, nullptr);
      g_object_unref(_client);
    }
    if (_window != nullptr) gtk_widget_destroy(_window);
    // Dispatches what closing the connection and destroying the window left queued, so that it
    // does not run inside the next test. It stops as soon as nothing is ready.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }

  // The receiver of a view whose project has these entry arguments.
  LinkReceiver* receiverFor(std::vector<std::string> arguments) {
    // argv borrows the characters of arguments, which is a by-value parameter and so lives until
    // the function returns. The closing null ends the list; with no arguments it is the only
    // entry.
    std::vector<char*> argv;
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    ZelkProject* project = zelk_project_new();
    zelk_project_set_entry_arguments(project, argv.data());
    // A view that is never realised loads no module.
    ZelkView* view = zelk_view_new(project);
    g_object_unref(project);
    // A test may call this more than once, as the launch-link test does for each case. The
    // previous window and its view are destroyed before the new receiver is registered.
    if (_window != nullptr) gtk_widget_destroy(_window);
    _window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_container_add(GTK_CONTAINER(_window), GTK_WIDGET(view));
    ZelkPluginRegistrar* registrar =
        zelk_plugin_registry_get_registrar_for_plugin(zelk_view_get_registry(view), "app_links");
    zelk_link_receiver_plugin_register_with_registrar(registrar);
    g_object_unref(registrar);
    return zelk::platform::findPlugin<LinkReceiver>(zelk_view_get_registry(view));
  }

  // Opens each link on the running instance as a later start does, and waits
  // for every answer.
  void openOverBus(const std::vector<std::string>& links) {
    // Made on first use and shared by later calls in the same test. It is a connection of its own,
    // not the session connection GIO shares within the process, so the links really cross the bus.
    if (_client == nullptr) {
      _client = g_dbus_connection_new_for_address_sync(
          _bus->address().c_str(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
      ASSERT_NE(_client, nullptr);
    }
    int answered = 0;
    for (const auto& link : links) {
      // The call must be asynchronous: the receiver answers from the loop of this same thread, and
      // a blocking call would stop the loop it waits for.
      g_dbus_connection_call(
          _client, ZELK_LINK_RECEIVER_BUS_NAME, ZELK_LINK_RECEIVER_PATH,
          ZELK_LINK_RECEIVER_INTERFACE, "Open",
          g_variant_new("(s@a{sv})", link.c_str(), g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
          G_VARIANT_TYPE_UNIT, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
          [](GObject* source, GAsyncResult* result, gpointer data) {
            GVariant* reply =
                g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
            // Refused links pass through here too, so a refusal must still be answered with an
            // ordinary empty reply and not with a D-Bus error.
            EXPECT_NE(reply, nullptr);
            if (reply != nullptr) g_variant_unref(reply);
            // Counted on failure as well, so that one failed call does not hold up the wait for
            // the others.
            ++*static_cast<int*>(data);
          },
          &answered);
    }
    iterateUntil([&] { return answered == static_cast<int>(links.size()); });
    ASSERT_EQ(answered, static_cast<int>(links.size()));
  }

  // Shared by the suite, while the members below start afresh in each test because gtest builds a
  // new fixture object every time.
  static inline zelk::test::PrivateBus* _bus = nullptr;
  GDBusConnection* _client = nullptr;
  GtkWidget* _window = nullptr;
  std::string _log;
  guint _handler = 0;
};

TEST_F(LinkReceiverTest, TheLaunchLinkIsTheFirstArgumentThatIsAUriWithAScheme) {
  // 18 bytes of prefix and 71680 of filler make 71698, above the 65536 limit.
  const std::string huge = "zelk://import?url=" + std::string(70 * 1024, 'a');
  struct Case {
    std::vector<std::string> arguments;
    std::optional<std::string> link;
  };
  const Case cases[] = {
      {{}, std::nullopt},
      {{"--verbose", "/home/user/file.txt", "just words"}, std::nullopt},
      {{"not a link", "zelk://import?url=x", "vazezid://signin"}, "zelk://import?url=x"},
      {{"https://connect.example/to/abc"}, "https://connect.example/to/abc"},
      // Which schemes mean something is the application's business.
      {{"gopher://host/x"}, "gopher://host/x"},
      {{"zelk://[::1", "vazezid://signin"}, "vazezid://signin"},
      {{huge, "zelk://import?url=y"}, std::nullopt},
  };
  for (const auto& c : cases) {
    LinkReceiver* receiver = receiverFor(c.arguments);
    ASSERT_NE(receiver, nullptr);
    EXPECT_EQ(receiver->initialLink(), c.link)
        << (c.arguments.empty() ? "(none)" : c.arguments[0].substr(0, 40));
  }
  // _log gathers the messages of all the cases, so it is enough to look once after the loop.
  EXPECT_NE(_log.find("A link of " + std::to_string(huge.size()) + " bytes was refused"),
            std::string::npos)
      << _log;
  EXPECT_EQ(_log.find("aaaaaaaa"), std::string::npos) << "the refused link reached the log";
}

// A flood of links, some before the application listens: every one arrives,
// in order, one per turn of the loop, so drawing and input go on between them.
TEST_F(LinkReceiverTest, LinksFromTheBusArriveInOrderOnePerTurnOfTheLoop) {
  LinkReceiver* receiver = receiverFor({});
  ASSERT_NE(receiver, nullptr);
  std::vector<std::string> links;
  for (int i = 0; i < 100; ++i) links.push_back("zelk://import?url=key-" + std::to_string(i));
  // These 40 are answered while nobody listens, so the receiver has to keep them. The other 60 are
  // sent after listen(), and the two groups must still join up as key-0 to key-99.
  openOverBus(std::vector<std::string>(links.begin(), links.begin() + 40));

  std::vector<std::string> received;
  // Set when a link is delivered and cleared by a one-shot source of default priority. If a second
  // link came before that source ran, the flag would still be true and the check would name that
  // link.
  bool turnPending = false;
  auto subscription = receiver->listen([&](const std::string& link) {
    EXPECT_FALSE(turnPending) << "two links in one turn, before " << link;
    received.push_back(link);
    turnPending = true;
    // Work of ordinary priority (a redraw, a key press) runs before the next link.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) {
          *static_cast<bool*>(data) = false;
          return G_SOURCE_REMOVE;
        },
        &turnPending, nullptr);
  });
  openOverBus(std::vector<std::string>(links.begin() + 40, links.end()));
  // An answer on the bus does not mean the link has been delivered, so the wait goes on after
  // openOverBus returns.
  iterateUntil([&] { return received.size() == links.size(); });
  EXPECT_EQ(received, links);
  EXPECT_NE(_log.find("Link received: zelk://import"), std::string::npos);
  EXPECT_EQ(_log.find("key-"), std::string::npos) << "a link's query reached the log";

  // Once the subscription ends, links wait for the next listener.
  subscription.cancel();
  openOverBus({"zelk://import?url=later"});
  std::vector<std::string> later;
  auto next = receiver->listen([&](const std::string& link) { later.push_back(link); });
  iterateUntil([&] { return !later.empty(); });
  EXPECT_EQ(later, std::vector<std::string>{"zelk://import?url=later"});
}

TEST_F(LinkReceiverTest, ALinkOver64KbOrTextThatIsNotALinkIsRefusedWithoutBeingLogged) {
  LinkReceiver* receiver = receiverFor({});
  ASSERT_NE(receiver, nullptr);
  std::vector<std::string> received;
  auto subscription = receiver->listen([&](const std::string& link) { received.push_back(link); });

  // The prefix is 18 bytes, so this link is exactly 65536 bytes and must pass. One more byte makes
  // 65537, the size the refusal message reports.
  const std::string atLimit = "zelk://import?url=" + std::string(64 * 1024 - 18, 'b');
  const std::string overLimit = atLimit + "c";
  // The refused texts go first. If one were delivered, it would take a place among the first two
  // received and the comparison would fail.
  openOverBus({overLimit, "secret words, no scheme", atLimit, "zelk://import?url=after"});
  iterateUntil([&] { return received.size() == 2; });

  EXPECT_EQ(received, (std::vector<std::string>{atLimit, "zelk://import?url=after"}));
  EXPECT_NE(_log.find("A link of 65537 bytes was refused"), std::string::npos) << _log;
  EXPECT_NE(_log.find("not a link was refused"), std::string::npos) << _log;
  // Covers both long links: neither the accepted nor the refused one may have its query logged.
  EXPECT_EQ(_log.find("bbbb"), std::string::npos);
  EXPECT_EQ(_log.find("secret words"), std::string::npos);
}

}  // namespace
