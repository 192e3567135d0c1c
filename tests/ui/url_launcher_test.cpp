// test-links: zelk_platform
// The URL launcher hands web links to the desktop's default handler: here a
// handler installed for the test that writes the link it got into a file.
// Anything but an http(s) link with a host is refused without a handler.
#include "platform/url_launcher.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "platform/plugins.h"
#include "platform/view.h"
#include "support/link_recorder.hpp"
#include "support/temp_dir.hpp"

namespace {

TEST(UrlLauncherTest, OpensLinksWithTheSchemesDefaultHandler) {
  zelk::test::TempDir home;
  // GIO reads the handlers once per process: this test has the process to itself.
  const std::string out = zelk::test::installLinkRecorder(home, {"zelktest", "https"});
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

  EXPECT_TRUE(launcher->canLaunch("https://pay.example/open?x=1"));
  // A scheme with a handler is still not a web page.
  EXPECT_FALSE(launcher->canLaunch("zelktest://open?x=1"));
  EXPECT_FALSE(launcher->canLaunch("zelk-nobody-handles-this://x"));
  EXPECT_FALSE(launcher->canLaunch("not a link"));

  const std::string url = "https://pay.example/open?x=1&y=%D0%B0";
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

  // Refused before any handler is asked, answered on a later turn.
  for (const char* refused : {"zelktest://open?x=2", "file:///etc/passwd", "javascript:alert(1)",
                              "https:///no-host", "zelk-nobody-handles-this://x"}) {
    bool failed = false;
    launcher->launch(refused, [&](bool success, const std::string& error) {
      failed = !success && !error.empty();
    });
    EXPECT_FALSE(failed) << refused;
    for (int i = 0; i < 1000 && !failed; ++i) g_main_context_iteration(nullptr, TRUE);
    EXPECT_TRUE(failed) << refused;
  }
  g_usleep(200000);
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_EQ(zelk::test::readFile(out), url) << "no refused link reached the handler";
  g_object_unref(view);
}

}  // namespace
