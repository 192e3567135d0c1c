// test-links: zelk_ui PkgConfig::SECRET
// The account token in a real keyring: a private D-Bus bus and an unlocked
// gnome-keyring of this test's own, reached through the secret-store plug-in
// and the application's awaitable wrapper over it.
#include "platform/secret_store.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <libsecret/secret.h>
#include <sys/prctl.h>

#include <csignal>
#include <optional>
#include <string>

#include "core/async/run.hpp"
#include "core/utils/platform_error.hpp"
#include "platform/plugins.h"
#include "platform/view.h"
#include "support/temp_dir.hpp"
#include "ui/keyring_secure_store.hpp"

namespace zelk {
namespace {

// Children end with the test even when it aborts.
void endWithParent(gpointer) {
  prctl(PR_SET_PDEATHSIG, SIGTERM);
}

GSubprocess* spawn(GSubprocessLauncher* launcher, std::initializer_list<const char*> argv) {
  g_subprocess_launcher_set_child_setup(launcher, endWithParent, nullptr, nullptr);
  std::vector<const char*> args(argv);
  args.push_back(nullptr);
  GError* error = nullptr;
  GSubprocess* child = g_subprocess_launcher_spawnv(launcher, args.data(), &error);
  if (child == nullptr) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
  }
  return child;
}

// A session bus and a keyring daemon on it for the whole program (GIO and
// the keyring library keep their first bus connection), both ended by their
// pids at the end.
class PrivateKeyring : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE);
    _bus = spawn(launcher, {"dbus-daemon", "--session", "--nofork", "--print-address=1"});
    g_object_unref(launcher);
    ASSERT_NE(_bus, nullptr);
    GDataInputStream* out = g_data_input_stream_new(g_subprocess_get_stdout_pipe(_bus));
    gchar* address = g_data_input_stream_read_line(out, nullptr, nullptr, nullptr);
    g_object_unref(out);
    ASSERT_NE(address, nullptr);
    g_setenv("DBUS_SESSION_BUS_ADDRESS", address, TRUE);
    g_free(address);

    _home = new test::TempDir;
    launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDIN_PIPE);
    g_subprocess_launcher_setenv(launcher, "HOME", _home->path().c_str(), TRUE);
    g_subprocess_launcher_setenv(launcher, "XDG_DATA_HOME", _home->file("data").c_str(), TRUE);
    // An empty password would wait forever on a prompt.
    _keyring = spawn(launcher,
                     {"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"});
    g_object_unref(launcher);
    ASSERT_NE(_keyring, nullptr);
    GOutputStream* in = g_subprocess_get_stdin_pipe(_keyring);
    g_output_stream_write_all(in, "test-password", 13, nullptr, nullptr, nullptr);
    g_output_stream_close(in, nullptr, nullptr);

    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(bus, nullptr);
    bool owned = false;
    for (int i = 0; i < 500 && !owned; ++i) {
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"),
          G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      if (reply != nullptr) {
        gboolean has = FALSE;
        g_variant_get(reply, "(b)", &has);
        g_variant_unref(reply);
        owned = has;
      }
      if (!owned) g_usleep(20000);
    }
    // The process's own bus connection ends with the test, not the process.
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    _connection = bus;
    ASSERT_TRUE(owned) << "the keyring daemon did not come up";
  }

  static void TearDownTestSuite() {
    // The keyring library keeps its service object for the process; let it go.
    secret_service_disconnect();
    if (_connection != nullptr) {
      g_dbus_connection_close_sync(_connection, nullptr, nullptr);
      g_object_unref(_connection);
    }
    for (GSubprocess* child : {_keyring, _bus}) {
      if (child == nullptr) continue;
      g_subprocess_send_signal(child, SIGTERM);
      g_subprocess_wait(child, nullptr, nullptr);
      g_object_unref(child);
    }
    // Hand the messages that arrived meanwhile to their handlers, so none is
    // left undelivered at exit.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    delete _home;
  }

  void SetUp() override {
    ASSERT_NE(_keyring, nullptr);
    _view = g_object_ref_sink(zelk_view_new(_project = zelk_project_new()));
    ZelkPluginRegistrar* registrar = zelk_plugin_registry_get_registrar_for_plugin(
        zelk_view_get_registry(_view), "secure_storage");
    zelk_secret_store_plugin_register_with_registrar(registrar);
    g_object_unref(registrar);
    _plugin = platform::findPlugin<platform::SecretStore>(zelk_view_get_registry(_view));
    ASSERT_NE(_plugin, nullptr);
  }

  void TearDown() override {
    if (_view != nullptr) g_object_unref(_view);
    if (_project != nullptr) g_object_unref(_project);
  }

  platform::SecretStore& plugin() { return *_plugin; }

 private:
  static inline test::TempDir* _home = nullptr;
  static inline GSubprocess* _bus = nullptr;
  static inline GDBusConnection* _connection = nullptr;
  static inline GSubprocess* _keyring = nullptr;
  ZelkProject* _project = nullptr;
  ZelkView* _view = nullptr;
  platform::SecretStore* _plugin = nullptr;
};

TEST_F(PrivateKeyring, WritesReadsAndRemovesSecrets) {
  ui::KeyringSecureStore store(plugin());
  EXPECT_EQ(runUntilComplete(store.read("account_token")), std::nullopt);

  runUntilComplete(store.write("account_token", "first"));
  runUntilComplete(store.write("account_token", "tок-2 \"quoted\""));  // replaces, any text
  runUntilComplete(store.write("other", "kept"));
  EXPECT_EQ(runUntilComplete(store.read("account_token")), "tок-2 \"quoted\"");

  runUntilComplete(store.remove("account_token"));
  EXPECT_EQ(runUntilComplete(store.read("account_token")), std::nullopt);
  EXPECT_EQ(runUntilComplete(store.read("other")), "kept");
  runUntilComplete(store.remove("account_token"));  // nothing there: no error

  runUntilComplete(store.write("account_token", "again"));
  runUntilComplete(store.removeAll());
  EXPECT_EQ(runUntilComplete(store.read("account_token")), std::nullopt);
  EXPECT_EQ(runUntilComplete(store.read("other")), std::nullopt);
}

TEST_F(PrivateKeyring, AnswersComeOnALaterTurn) {
  bool answered = false;
  plugin().read("account_token",
                [&](std::optional<std::string>, std::optional<platform::SecretStoreError> error) {
                  answered = true;
                  EXPECT_FALSE(error.has_value());
                });
  EXPECT_FALSE(answered);
  for (int i = 0; i < 2000 && !answered; ++i) g_main_context_iteration(nullptr, TRUE);
  EXPECT_TRUE(answered);
}

}  // namespace
}  // namespace zelk
