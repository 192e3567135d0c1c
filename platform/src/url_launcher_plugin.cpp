#include <gio/gio.h>
#include <gtk/gtk.h>

#include "platform/plugins.h"
#include "platform/url_launcher.hpp"

namespace zelk::platform {
namespace {

using Done = std::function<void(bool ok, const std::string& error)>;

void launched(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Done> done(static_cast<Done*>(data));
  g_autoptr(GError) error = nullptr;
  const bool ok = g_app_info_launch_default_for_uri_finish(result, &error);
  if (*done) (*done)(ok, ok ? std::string() : std::string(error->message));
}

class GioUrlLauncher final : public UrlLauncher {
 public:
  bool canLaunch(const std::string& url) const override {
    g_autofree gchar* scheme = g_uri_parse_scheme(url.c_str());
    if (scheme == nullptr) return false;
    g_autoptr(GAppInfo) handler = g_app_info_get_default_for_uri_scheme(scheme);
    return handler != nullptr;
  }

  void launch(const std::string& url, Done done) override {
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
