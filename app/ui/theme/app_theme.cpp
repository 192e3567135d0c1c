/*
 * Keeps the palette, the stylesheet made from it and the listeners in step with a light or dark
 * choice. Palette changes go through apply(), which setDark() reaches directly or through the
 * steps of a blend. install() creates the provider that apply() loads into, then connects two
 * sources of the system's choice: GTK's settings, read at once, and the desktop portal, which
 * answers later over D-Bus. While the portal states a preference, it wins over GTK's.
 */
#include "ui/theme/app_theme.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <cctype>

#include "core/theme/theme_css.hpp"
#include "core/theme/tokens.hpp"
#include "ui/theme/animation.hpp"

namespace zelk::ui {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";
constexpr const char* kColorScheme = "color-scheme";

// The portal's value: 1 prefers dark, 2 prefers light, 0 has no preference.
std::optional<bool> schemeFromVariant(GVariant* value) {
  // Unwraps any depth of nesting, as a value may arrive as a variant inside a variant. The
  // caller's reference is used up here: each round drops the outer value, and the last one is
  // released below.
  while (value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(value);
    g_variant_unref(value);
    value = inner;
  }
  std::optional<bool> dark;
  if (value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) {
    const guint32 scheme = g_variant_get_uint32(value);
    if (scheme == 1) dark = true;
    if (scheme == 2) dark = false;
  }
  if (value != nullptr) g_variant_unref(value);
  return dark;
}

bool gtkPrefersDark() {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return false;
  gboolean preferDark = FALSE;
  gchar* themeName = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &preferDark, "gtk-theme-name",
               &themeName, nullptr);
  std::string name = themeName != nullptr ? themeName : "";
  g_free(themeName);
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  // A theme named "Adwaita-dark" counts as dark even with the preference flag off; the name is in
  // lower case by now, so "-Dark" matches too.
  return preferDark != FALSE || name.find("dark") != std::string::npos;
}

}  // namespace

struct AppTheme::Impl {
  GtkCssProvider* provider = nullptr;
  GDBusConnection* bus = nullptr;
  GCancellable* cancellable = nullptr;
  guint signalId = 0;
  gulong gtkNotify[2] = {0, 0};
  std::optional<bool> portalDark;  // the portal's answer, when it has one
  Animation blend;

  // Undoes what install() connected, so that install() can run again without doubled handlers.
  // Cancelling makes a pending Read finish with an error, and its callback then leaves the theme
  // alone. The ids are zeroed, so a second call disconnects nothing twice.
  void unfollow() {
    if (cancellable != nullptr) {
      g_cancellable_cancel(cancellable);
      g_clear_object(&cancellable);
    }
    if (bus != nullptr && signalId != 0) g_dbus_connection_signal_unsubscribe(bus, signalId);
    signalId = 0;
    g_clear_object(&bus);
    GtkSettings* settings = gtk_settings_get_default();
    for (auto& id : gtkNotify) {
      if (id != 0 && settings != nullptr) g_signal_handler_disconnect(settings, id);
      id = 0;
    }
    portalDark.reset();
  }
};

AppTheme& AppTheme::instance() {
  static AppTheme theme;
  return theme;
}

AppTheme::AppTheme() : _impl(std::make_unique<Impl>()) {}

AppTheme::~AppTheme() {
  _impl->unfollow();
  if (_impl->provider != nullptr) g_object_unref(_impl->provider);
}

bool AppTheme::installed() const {
  return _impl->provider != nullptr;
}

// Palette and stylesheet text are stored even without a provider, and the listeners run last so
// that they read the new values. A blend comes here on each step, so the whole stylesheet is
// generated and parsed again each time.
void AppTheme::apply(const AppColors& palette) {
  _colors = palette;
  _css = themeCss(palette);
  if (_impl->provider != nullptr) {
    GError* error = nullptr;
    gtk_css_provider_load_from_data(_impl->provider, _css.c_str(), gssize(_css.size()), &error);
    if (error != nullptr) {
      g_warning("Theme stylesheet: %s", error->message);
      g_error_free(error);
    }
  }
  _changes.notifyListeners();
}

void AppTheme::install(bool followSystem) {
  // Made once and reused by later calls. It has to exist before apply() below, which otherwise
  // loads no stylesheet.
  if (_impl->provider == nullptr) {
    _impl->provider = gtk_css_provider_new();
    if (GdkScreen* screen = gdk_screen_get_default()) {
      gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(_impl->provider),
                                                GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
  }
  _impl->unfollow();
  if (!followSystem) {
    apply(_dark ? AppColors::dark() : AppColors::light());
    return;
  }
  // GTK's preference first (known at once), the portal's answer when it comes.
  _dark = gtkPrefersDark();
  apply(_dark ? AppColors::dark() : AppColors::light());

  auto onGtkChange = +[](GObject*, GParamSpec*, gpointer) {
    auto& theme = AppTheme::instance();
    // GTK's settings count only while the portal has stated no preference.
    if (!theme._impl->portalDark) theme.onSystemPreference(gtkPrefersDark());
  };
  if (GtkSettings* settings = gtk_settings_get_default()) {
    _impl->gtkNotify[0] = g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme",
                                           G_CALLBACK(onGtkChange), nullptr);
    _impl->gtkNotify[1] =
        g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(onGtkChange), nullptr);
  }

  _impl->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (_impl->bus == nullptr) return;
  // Subscribed before the Read call below, so a change made while that reply is on its way is
  // still heard.
  _impl->signalId = g_dbus_connection_signal_subscribe(
      _impl->bus, kPortalName, kSettingsInterface, "SettingChanged", kPortalPath, kAppearance,
      G_DBUS_SIGNAL_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
          GVariant* parameters, gpointer) {
        const gchar* ns = nullptr;
        const gchar* key = nullptr;
        GVariant* value = nullptr;
        g_variant_get(parameters, "(&s&sv)", &ns, &key, &value);
        if (g_strcmp0(ns, kAppearance) == 0 && g_strcmp0(key, kColorScheme) == 0) {
          auto& theme = AppTheme::instance();
          // schemeFromVariant() uses up a reference, so it is given an extra one; the unref below
          // drops the one g_variant_get() made. A value of 0 empties portalDark, and GTK's
          // preference decides again.
          theme._impl->portalDark = schemeFromVariant(g_variant_ref(value));
          theme.onSystemPreference(theme._impl->portalDark.value_or(gtkPrefersDark()));
        }
        g_variant_unref(value);
      },
      nullptr, nullptr);
  _impl->cancellable = g_cancellable_new();
  g_dbus_connection_call(
      _impl->bus, kPortalName, kPortalPath, kSettingsInterface, "Read",
      g_variant_new("(ss)", kAppearance, kColorScheme), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, _impl->cancellable,
      +[](GObject* source, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (reply == nullptr) {
          // No portal (or cancelled): GTK's preference stays in force.
          g_error_free(error);
          return;
        }
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        g_variant_unref(reply);
        auto& theme = AppTheme::instance();
        theme._impl->portalDark = schemeFromVariant(value);
        if (theme._impl->portalDark) theme.onSystemPreference(*theme._impl->portalDark);
      },
      nullptr);
}

void AppTheme::onSystemPreference(std::optional<bool> dark) {
  if (dark) setDark(*dark);
}

void AppTheme::setDark(bool dark, bool animate) {
  // A request for the theme already chosen is dropped, except during a blend: then it restarts the
  // blend from the present colours or, with animate false, ends it at once.
  if (dark == _dark && !_impl->blend.running()) return;
  _dark = dark;
  // The colours on show now, perhaps partway through an earlier blend, so turning back midway
  // starts without a jump.
  const AppColors from = _colors;
  const AppColors& to = dark ? AppColors::dark() : AppColors::light();
  if (!animate || !installed()) {
    // A blend left running would replace this palette at its next step.
    _impl->blend.stop();
    apply(to);
    return;
  }
  _impl->blend.start(std::chrono::milliseconds(AppMetrics::kThemeTransitionMs), curves::easeOut,
                     [this, from, &to](double t) { apply(from.lerp(&to, t)); });
}

void AppTheme::resetForTests() {
  _impl->unfollow();
  _impl->blend.stop();
  _dark = true;
  apply(AppColors::dark());
}

}  // namespace zelk::ui
