/*
 * Hands web links to the desktop's default handler and reports whether that worked. A link must
 * first pass the web link check, which is also open to the rest of the program. A refused link is
 * answered from the main loop just like a launched one, through a heap copy of the callback that
 * is freed after its one run.
 */
#include <gio/gio.h>
#include <gtk/gtk.h>

#include "platform/plugins.h"
#include "platform/url_launcher.hpp"
#include "platform/web_view.hpp"

namespace zelk::platform {

// Accepts http and https in any letter case, but only with a host that is not empty; text that
// does not parse as a URI fails.
bool isWebLink(const std::string& url) {
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (uri == nullptr) return false;
  const char* scheme = g_uri_get_scheme(uri);
  const char* host = g_uri_get_host(uri);
  const bool web = scheme != nullptr &&
                   (g_ascii_strcasecmp(scheme, "https") == 0 ||
                    g_ascii_strcasecmp(scheme, "http") == 0) &&
                   host != nullptr && *host != '\0';
  // Scheme and host point into the parsed URI, so the verdict is formed before it is released.
  g_uri_unref(uri);
  return web;
}

namespace {

using Done = std::function<void(bool ok, const std::string& error)>;

void launched(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Done> done(static_cast<Done*>(data));
  g_autoptr(GError) error = nullptr;
  const bool ok = g_app_info_launch_default_for_uri_finish(result, &error);
  // The error is set only on failure, so its message is read only then.
  if (*done) (*done)(ok, ok ? std::string() : std::string(error->message));
}

class GioUrlLauncher final : public UrlLauncher {
 public:
  bool canLaunch(const std::string& url) const override {
    if (!isWebLink(url)) return false;
    g_autofree gchar* scheme = g_uri_parse_scheme(url.c_str());
    if (scheme == nullptr) return false;
    // Looks up the handler for the scheme alone and opens nothing; false here means that no
    // program is registered for it.
    g_autoptr(GAppInfo) handler = g_app_info_get_default_for_uri_scheme(scheme);
    return handler != nullptr;
  }

  void launch(const std::string& url, Done done) override {
    // Links come from the network (subscription headers, the account
    // backend): only web pages go to a handler, never a file, a script or
    // another application's scheme. The link itself stays out of the log.
    if (!isWebLink(url)) {
      g_message("A link that is not a web page was not opened");
      g_idle_add_once(
          [](gpointer data) {
            std::unique_ptr<Done> refused(static_cast<Done*>(data));
            if (*refused) (*refused)(false, "not a web link");
          },
          new Done(std::move(done)));
      return;
    }
    g_autoptr(GAppLaunchContext) context = nullptr;
    if (GdkDisplay* display = gdk_display_get_default())
      context = G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display));
    g_app_info_launch_default_for_uri_async(url.c_str(), context, nullptr, launched,
                                            new Done(std::move(done)));
  }
};

}  // namespace
}  // namespace zelk::platform

void zelk_url_launcher_plugin_register_with_registrar(ZelkPluginRegistrar* registrar) {
  zelk::platform::publishPlugin(registrar, std::make_shared<zelk::platform::GioUrlLauncher>());
}
