// test-links: zelk_platform
// The URL launcher hands links to the desktop's default handler: here a
// handler installed for the test that writes the link it got into a file.
#include "platform/url_launcher.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "platform/plugins.h"
#include "platform/view.h"
#include "support/temp_dir.hpp"

namespace {

TEST(UrlLauncherTest, OpensLinksWithTheSchemesDefaultHandler) {
  zelk::test::TempDir home;
  const std::string out = home.file("opened");
  g_mkdir_with_parents(home.file("data/applications").c_str(), 0700);
  g_mkdir_with_parents(home.file("config").c_str(), 0700);
  zelk::test::writeFile(home.file("data/applications/zelk-recorder.desktop"),
                        "[Desktop Entry]\nType=Application\nName=Recorder\n"
                        "Exec=sh -c 'printf %%s \"$1\" > " +
                            out + ".tmp && mv " + out + ".tmp " + out +
                            "' sh %u\n"
                            "MimeType=x-scheme-handler/zelktest;\n");
  zelk::test::writeFile(
      home.file("config/mimeapps.list"),
      "[Default Applications]\nx-scheme-handler/zelktest=zelk-recorder.desktop\n");
  // GIO reads these once per process: this test has the process to itself.
  g_setenv("XDG_DATA_HOME", home.file("data").c_str(), TRUE);
  g_setenv("XDG_CONFIG_HOME", home.file("config").c_str(), TRUE);
  gtk_init_check(nullptr, nullptr);

  ZelkProject* project = zelk_project_new();
  ZelkView* view = g_object_ref_sink(zelk_view_new(project));
  g_object_unref(project);
  ZelkPluginRegistrar* registrar =
      zelk_plugin_registry_get_registrar_for_plugin(zelk_view_get_registry(view), "url_launcher");
  zelk_url_launcher_plugin_register_with_registrar(registrar);
  g_object_unref(registrar);
  auto* launcher =
      zelk::platform::findPlugin<zelk::platform::UrlLauncher>(zelk_view_get_registry(view));
  ASSERT_NE(launcher, nullptr);

  EXPECT_TRUE(launcher->canLaunch("zelktest://open?x=1"));
  EXPECT_FALSE(launcher->canLaunch("zelk-nobody-handles-this://x"));
  EXPECT_FALSE(launcher->canLaunch("not a link"));

  const std::string url = "zelktest://open?x=1&y=%D0%B0";
  bool called = false, ok = false;
  launcher->launch(url, [&](bool success, const std::string& error) {
    called = true;
    ok = success;
    EXPECT_EQ(error, "");
  });
  EXPECT_FALSE(called) << "the answer must come on a later turn of the loop";
  for (int i = 0; i < 1000 && !(called && zelk::test::fileExists(out)); ++i) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(10000);
  }
  EXPECT_TRUE(called);
  EXPECT_TRUE(ok);
  ASSERT_TRUE(zelk::test::fileExists(out));
  EXPECT_EQ(zelk::test::readFile(out), url);

  bool failed = false;
  launcher->launch("zelk-nobody-handles-this://x", [&](bool success, const std::string& error) {
    failed = !success && !error.empty();
  });
  for (int i = 0; i < 1000 && !failed; ++i) g_main_context_iteration(nullptr, TRUE);
  EXPECT_TRUE(failed);
  g_object_unref(view);
}

}  // namespace
