// test-links: zelk_ui PkgConfig::SECRET
// The account token in a real keyring: a private D-Bus bus and an unlocked
// gnome-keyring of this test's own, reached through the secret-store plug-in
// and the application's awaitable wrapper over it.
#include "platform/secret_store.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <libsecret/secret.h>

#include <optional>
#include <string>

#include "core/async/run.hpp"
#include "core/utils/platform_error.hpp"
#include "platform/plugins.h"
#include "platform/view.h"
#include "support/private_bus.hpp"
#include "support/temp_dir.hpp"
#include "ui/keyring_secure_store.hpp"

namespace zelk {
namespace {

// A session bus and a keyring daemon on it for the whole program (GIO and
// the keyring library keep their first bus connection), both ended by their
// pids at the end.
class PrivateKeyring : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    _bus = new test::PrivateBus;
    ASSERT_TRUE(_bus->ok());

    _home = new test::TempDir;
    GSubprocessLauncher* launcher = test::childLauncher(G_SUBPROCESS_FLAGS_STDIN_PIPE);
    g_subprocess_launcher_setenv(launcher, "HOME", _home->path().c_str(), TRUE);
    g_subprocess_launcher_setenv(launcher, "XDG_DATA_HOME", _home->file("data").c_str(), TRUE);
    // An empty password would wait forever on a prompt.
    _keyring = test::spawnChild(
        launcher, {"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"});
    g_object_unref(launcher);
    ASSERT_NE(_keyring, nullptr);
    GOutputStream* in = g_subprocess_get_stdin_pipe(_keyring);
    g_output_stream_write_all(in, "test-password", 13, nullptr, nullptr, nullptr);
    g_output_stream_close(in, nullptr, nullptr);

    ASSERT_TRUE(_bus->waitForName("org.freedesktop.secrets"))
        << "the keyring daemon did not come up";
  }

  static void TearDownTestSuite() {
    // The keyring library keeps its service object for the process; let it go.
    secret_service_disconnect();
    test::endChild(_keyring);
    delete _bus;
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
  static inline test::PrivateBus* _bus = nullptr;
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
