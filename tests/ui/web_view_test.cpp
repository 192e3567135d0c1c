// test-links: zelk_platform
// The payment window over WebKit: loaded only when a page is opened, the
// header tells the host and whether the connection is secure, a certificate
// that fails its checks stops the load, links to other sites go to the
// default browser, and without WebKit the caller is told to use the browser.
#include "platform/web_view.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>

#include <cstdio>
#include <functional>
#include <string>

#include "platform/plugins.h"
#include "platform/view.h"
#include "support/http_server.hpp"
#include "support/link_recorder.hpp"
#include "support/temp_dir.hpp"

// The leak check stops every thread of the process at exit; WebKit's
// JavaScript threads crash its tracer, so this one process goes without it.
extern "C" int __lsan_is_turned_off() {
  return 1;
}

namespace {

using zelk::platform::WebView;

const WebView::Texts kTexts{"Secure connection", "Not secure", "Certificate refused"};

bool spin(const std::function<bool()>& done, int seconds = 30) {
  const gint64 until = g_get_monotonic_time() + seconds * G_USEC_PER_SEC;
  while (!done() && g_get_monotonic_time() < until) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(5000);
  }
  return done();
}

// The plug-in as the runner registers it, on a view of its own.
class WebViewPlugin {
 public:
  WebViewPlugin() {
    ZelkProject* project = zelk_project_new();
    _view = g_object_ref_sink(zelk_view_new(project));
    g_object_unref(project);
    ZelkPluginRegistrar* registrar =
        zelk_plugin_registry_get_registrar_for_plugin(zelk_view_get_registry(_view), "web_view");
    zelk_web_view_plugin_register_with_registrar(registrar);
    g_object_unref(registrar);
    plugin = zelk::platform::findPlugin<WebView>(zelk_view_get_registry(_view));
  }
  ~WebViewPlugin() { g_object_unref(_view); }

  // Opens and waits for the answer.
  bool open(const std::string& url) {
    std::optional<bool> answer;
    plugin->open(url, kTexts, [&](bool ok) { answer = ok; });
    EXPECT_FALSE(answer.has_value()) << "answered on a later turn";
    spin([&] { return answer.has_value(); });
    return answer.value_or(false);
  }

  WebView* plugin = nullptr;

 private:
  ZelkView* _view;
};

// The header bar of the payment window, or null.
GtkHeaderBar* header() {
  GList* windows = gtk_window_list_toplevels();
  GtkHeaderBar* found = nullptr;
  for (GList* w = windows; w != nullptr; w = w->next) {
    GtkWidget* bar = gtk_window_get_titlebar(GTK_WINDOW(w->data));
    if (bar != nullptr && GTK_IS_HEADER_BAR(bar) && gtk_widget_get_visible(GTK_WIDGET(w->data))) {
      found = GTK_HEADER_BAR(bar);
    }
  }
  g_list_free(windows);
  return found;
}

std::string titleOf(GtkHeaderBar* bar) {
  const char* title = bar ? gtk_header_bar_get_title(bar) : nullptr;
  return title ? title : "";
}
std::string subtitleOf(GtkHeaderBar* bar) {
  const char* subtitle = bar ? gtk_header_bar_get_subtitle(bar) : nullptr;
  return subtitle ? subtitle : "";
}

TEST(WebViewTest, ShowsTheHostRefusesBadCertificatesAndSendsOtherSitesToTheBrowser) {
  zelk::test::TempDir home;
  // GIO reads these once per process; this test is the first to ask.
  const std::string out = zelk::test::installLinkRecorder(home, {"http", "https"});
  g_setenv("XDG_CACHE_HOME", home.file("cache").c_str(), TRUE);
  gtk_init_check(nullptr, nullptr);

  zelk::test::LocalHttpServer site;
  const std::string other = "http://localhost:" + std::to_string(site.port()) + "/elsewhere";
  site.on("/checkout", [&](const zelk::test::ServedRequest&) {
    return zelk::test::Reply{
        .contentType = "text/html",
        .body = "<html><body><a id='out' href='" + other +
                "'>Bank</a><script>setTimeout(function(){"
                "document.getElementById('out').click();},300);</script></body></html>"};
  });

  WebViewPlugin web;
  ASSERT_NE(web.plugin, nullptr);
  EXPECT_FALSE(web.plugin->loaded()) << "WebKit waits for the first page";
  EXPECT_FALSE(web.open("javascript:alert(1)"));
  EXPECT_FALSE(web.plugin->loaded());

  ASSERT_TRUE(web.open(site.url("/checkout")));
  EXPECT_TRUE(web.plugin->loaded());
  ASSERT_TRUE(spin([] { return titleOf(header()) == "127.0.0.1"; }));
  EXPECT_EQ(subtitleOf(header()), "Not secure");
  // The page's link to another site opened in the default browser, not here.
  ASSERT_TRUE(spin([&] { return zelk::test::fileExists(out); }));
  EXPECT_EQ(zelk::test::readFile(out), other);
  for (const auto& request : site.requests()) EXPECT_NE(request.path, "/elsewhere");

  // Sent to the browser as well: a plain-http page of another machine (never
  // loaded here) and a redirect of the checkout to another site.
  struct Messages {
    std::string text;
    guint handler = g_log_set_handler(
        nullptr, G_LOG_LEVEL_MESSAGE,
        [](const gchar*, GLogLevelFlags, const gchar* message, gpointer self) {
          static_cast<Messages*>(self)->text.append(message).append("\n");
        },
        this);
    ~Messages() { g_log_remove_handler(nullptr, handler); }
  } messages;
  const std::string& refusals = messages.text;
  const struct {
    std::string open, browser;
  } toBrowser[] = {
      {"http://pay.example/order", "http://pay.example/order"},
      {site.url("/away"), "https://bank.example/3ds"},
  };
  site.on("/away", [](const zelk::test::ServedRequest&) {
    return zelk::test::Reply{.status = 302, .headers = {{"Location", "https://bank.example/3ds"}}};
  });
  for (const auto& c : toBrowser) {
    std::remove(out.c_str());
    ASSERT_TRUE(web.open(c.open)) << c.open;
    ASSERT_TRUE(spin([&] { return zelk::test::fileExists(out); })) << c.open;
    EXPECT_EQ(zelk::test::readFile(out), c.browser);
  }
  EXPECT_NE(titleOf(header()), "pay.example");
  EXPECT_NE(titleOf(header()), "bank.example");

  // A file the page sends is not saved anywhere.
  site.on("/receipt", [](const zelk::test::ServedRequest&) {
    return zelk::test::Reply{.headers = {{"Content-Disposition", "attachment; filename=r.bin"}},
                             .contentType = "application/octet-stream",
                             .body = "receipt"};
  });
  ASSERT_TRUE(web.open(site.url("/receipt")));
  EXPECT_TRUE(spin([&] { return refusals.find("download") != std::string::npos; })) << refusals;

  // A self-signed certificate: the page is never requested.
  GError* error = nullptr;
  const std::string data = std::string(ZELK_SOURCE_DIR) + "/tests/data/webview/";
  GTlsCertificate* certificate = g_tls_certificate_new_from_files(
      (data + "cert.pem").c_str(), (data + "key.pem").c_str(), &error);
  ASSERT_NE(certificate, nullptr) << (error ? error->message : "");
  SoupServer* tls = soup_server_new("tls-certificate", certificate, nullptr);
  int served = 0;
  soup_server_add_handler(
      tls, nullptr,
      [](SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer count) {
        ++*static_cast<int*>(count);
        soup_server_message_set_status(message, 200, nullptr);
      },
      &served, nullptr);
  ASSERT_TRUE(soup_server_listen_local(tls, 0, SOUP_SERVER_LISTEN_HTTPS, &error));
  GSList* uris = soup_server_get_uris(tls);
  const int port = g_uri_get_port(static_cast<GUri*>(uris->data));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));

  ASSERT_TRUE(web.open("https://127.0.0.1:" + std::to_string(port) + "/pay"));
  ASSERT_TRUE(spin([] { return subtitleOf(header()) == "Certificate refused"; }));
  EXPECT_EQ(titleOf(header()), "127.0.0.1");
  spin([] { return false; }, 1);
  EXPECT_EQ(served, 0);

  // Signing out forgets the window and what its pages stored.
  web.plugin->clearData();
  EXPECT_EQ(header(), nullptr);
  g_object_unref(tls);
  g_object_unref(certificate);
}

// Runs after the test above (GIO's folders are read once per process).
TEST(WebViewTest, WithoutWebKitTheCallerFallsBackAndNothingIsLoaded) {
  gtk_init_check(nullptr, nullptr);
  g_setenv("ZELK_WEBKIT_LIBRARY", "libzelk-no-such-webkit.so.0", TRUE);
  WebViewPlugin web;
  ASSERT_NE(web.plugin, nullptr);
  EXPECT_FALSE(web.plugin->loaded());
  EXPECT_FALSE(web.open("https://pay.example/order"));
  EXPECT_FALSE(web.plugin->loaded());
  EXPECT_EQ(header(), nullptr);
  g_unsetenv("ZELK_WEBKIT_LIBRARY");
}

}  // namespace
