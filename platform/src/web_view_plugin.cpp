// The payment window over WebKit2GTK 4.1.
//
// WebKit is a large library with its own helper processes: it is opened with
// dlopen the first time a page is shown, so a start of the application never
// maps it. Only the few entry points below are used; their C signatures are
// those of the 4.1 API.
#include <dlfcn.h>
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "platform/plugins.h"
#include "platform/web_view.hpp"

namespace zelk::platform {
namespace {

// Used unless ZELK_WEBKIT_LIBRARY names another one.
constexpr const char* kDefaultLibrary = "libwebkit2gtk-4.1.so.0";
constexpr const char* kAppId = "com.dovovur.app";

// Values of the 4.1 API's enumerations.
constexpr int kTlsErrorsPolicyFail = 1;
constexpr int kPolicyNavigationAction = 0;
constexpr int kPolicyNewWindowAction = 1;
constexpr int kPolicyResponse = 2;
constexpr int kNavigationLinkClicked = 0;
constexpr int kLoadRedirected = 1;
constexpr int kLoadCommitted = 2;
constexpr int kLoadFinished = 3;
// Bits 0 to 13 set, 16383: each bit is one kind of stored data, and clearData asks for them
// together.
constexpr int kWebsiteDataAll = (1 << 14) - 1;

// Filled by load() and usable only after it has returned true. WebKit's objects appear under
// GObject, GtkWidget or void pointers, so its headers are not needed. The compiler cannot compare
// these signatures with the library, so a change here has to be checked against the API by hand.
struct WebKitApi {
  // Takes property names and values in pairs, ended by a null, as g_object_new does.
  GObject* (*dataManagerNew)(const char* firstOption, ...);
  void (*setTlsErrorsPolicy)(GObject* manager, int policy);
  void (*clear)(GObject* manager, int types, GTimeSpan timespan, GCancellable* cancellable,
                GAsyncReadyCallback callback, gpointer data);
  GObject* (*contextNew)(GObject* manager);
  GtkWidget* (*viewNew)(GObject* context);
  void (*loadUri)(GtkWidget* view, const char* uri);
  const char* (*getUri)(GtkWidget* view);
  gboolean (*getTlsInfo)(GtkWidget* view, GTlsCertificate** certificate,
                         GTlsCertificateFlags* errors);
  // The action is a boxed type and not a GObject, hence the void pointer; it belongs to the
  // decision and is not freed by us.
  void* (*navigationAction)(GObject* decision);
  GObject* (*actionRequest)(void* action);
  int (*actionType)(void* action);
  const char* (*requestUri)(GObject* request);
  void (*ignore)(GObject* decision);
  gboolean (*isRedirect)(void* action);
  gboolean (*mimeTypeSupported)(GObject* decision);
  void (*cancelDownload)(GObject* download);
  void (*stopLoading)(GtkWidget* view);
};

template <class F>
bool resolve(void* library, const char* name, F& function) {
  // The type F comes from the member passed in, so each symbol is cast to the signature declared
  // in WebKitApi.
  function = reinterpret_cast<F>(dlsym(library, name));
  return function != nullptr;
}

// Gives an empty string for a URL that does not parse or has no host. The port is not part of the
// result: two ports of one host count as the same site, two subdomains as different ones.
std::string hostOf(const std::string& url) {
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (uri == nullptr) return {};
  const char* host = g_uri_get_host(uri);
  std::string result = host != nullptr ? host : "";
  g_uri_unref(uri);
  return result;
}

// Plain http anywhere but on this machine: the page could be read or changed
// on its way, which the payment window cannot show well enough.
bool unencrypted(const std::string& url) {
  // Compares five characters without regard to case; https differs at the fifth, where it has an s
  // in place of the colon.
  if (g_ascii_strncasecmp(url.c_str(), "http:", 5) != 0) return false;
  const std::string host = hostOf(url);
  // The IPv6 address is listed with and without brackets, so either spelling from the parser
  // matches.
  return host != "127.0.0.1" && host != "::1" && host != "[::1]" && host != "localhost";
}

void openInBrowser(const std::string& url) {
  // Checked here as well, because redirect targets from load events arrive without an earlier
  // check.
  if (!isWebLink(url)) {
    g_message("A link that is not a web page was not opened");
    return;
  }
  g_app_info_launch_default_for_uri_async(url.c_str(), nullptr, nullptr, nullptr, nullptr);
}

// WebKit's data and cache both lie below this folder, so removing it clears them without the
// library.
std::string dataFolder() {
  g_autofree gchar* path = g_build_filename(g_get_user_cache_dir(), kAppId, "webview", nullptr);
  return path;
}

// Removes a folder and everything in it (on a worker thread: it may be big).
void removeTree(const std::string& path) {
  // The link test comes first because a link to a folder also counts as a folder: the link itself
  // is removed, and what it points to stays.
  if (g_file_test(path.c_str(), G_FILE_TEST_IS_SYMLINK) ||
      !g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
    g_remove(path.c_str());
    return;
  }
  if (GDir* dir = g_dir_open(path.c_str(), 0, nullptr)) {
    while (const char* name = g_dir_read_name(dir)) {
      g_autofree gchar* child = g_build_filename(path.c_str(), name, nullptr);
      removeTree(child);
    }
    g_dir_close(dir);
  }
  // Removes only an empty folder, which is why the contents go first; if something inside could
  // not be removed, the folder stays too.
  g_rmdir(path.c_str());
}

void removeTreeAsync(const std::string& path) {
  GTask* task = g_task_new(nullptr, nullptr, nullptr, nullptr);
  // The task owns a copy, since the caller's string may be gone by the time the thread runs.
  g_task_set_task_data(task, g_strdup(path.c_str()), g_free);
  g_task_run_in_thread(task, [](GTask*, gpointer, gpointer data, GCancellable*) {
    removeTree(static_cast<const char*>(data));
  });
  // The running task holds a reference of its own.
  g_object_unref(task);
}

// Shows one page at a time in a window of its own. open() checks the link, loads WebKit on first
// use, builds the window or takes the existing one, and starts the load. From then on the signals
// steer: the policy handler rules on navigations and responses, load events move the current site
// and the header along, and a certificate error freezes the header. Closing the window drops the
// widgets, while library, data manager and context stay for the next page.
class WebKitWindow final : public WebView {
 public:
  ~WebKitWindow() override {
    // Destroyed while the object is still whole, because the destroy signal calls back into it;
    // the context behind the view is released afterwards.
    if (_window != nullptr) gtk_widget_destroy(_window);
    g_clear_object(&_context);
    g_clear_object(&_manager);
  }

  void open(const std::string& url, const Texts& texts, std::function<void(bool)> done) override {
    // A plain-http link goes straight to the browser without WebKit being loaded, and the caller
    // is told true, as the link was taken care of.
    if (isWebLink(url) && unencrypted(url)) {
      openInBrowser(url);
      return answerLater(std::move(done), true);
    }
    // The link is tested first, so a refused one does not cause the library to be loaded.
    const bool ok = isWebLink(url) && load();
    if (!isWebLink(url)) g_message("A link that is not a web page was not opened");
    if (ok) {
      _texts = texts;
      ensureWindow();
      // Cleared before the load, or else showHeader would keep the message of a page refused
      // earlier.
      _certificateRefused = false;
      // Set ahead of the first commit, so that an early redirect already has a host to be compared
      // with.
      _site = hostOf(url);
      _api.loadUri(_view, url.c_str());
      showHeader(url);
      gtk_window_present(GTK_WINDOW(_window));
    }
    // Tells the caller that the load was started, not that the page arrived.
    answerLater(std::move(done), ok);
  }

  void clearData() override {
    // The page goes before its data, and the next open() builds a new window.
    if (_window != nullptr) gtk_widget_destroy(_window);
    if (_manager != nullptr) {
      // A time span of 0 means data of any age.
      _api.clear(_manager, kWebsiteDataAll, 0, nullptr, nullptr, nullptr);
    } else {
      // Without a manager this object has not started WebKit, so deleting the folder does the job
      // without opening a large library for it.
      removeTreeAsync(dataFolder());
    }
  }

  bool loaded() const override { return _library != nullptr; }

  // The window's header, for tests: host and security text.
  GtkWidget* window() const { return _window; }

 private:
  static void answerLater(std::function<void(bool)> done, bool ok) {
    struct Answer {
      std::function<void(bool)> done;
      bool ok;
    };
    g_idle_add_once(
        [](gpointer data) {
          std::unique_ptr<Answer> answer(static_cast<Answer*>(data));
          if (answer->done) answer->done(answer->ok);
        },
        new Answer{std::move(done), ok});
  }

  bool load() {
    if (_library != nullptr) return true;
    // A failed attempt is remembered: later links get false at once instead of another search for
    // the library.
    if (_failed) return false;
    const char* name = g_getenv("ZELK_WEBKIT_LIBRARY");
    // RTLD_NOW binds the library's functions at once, so a missing dependency shows up here and
    // not in the middle of a page. RTLD_LOCAL keeps its symbols out of the lookups of other
    // libraries.
    _library =
        dlopen(name != nullptr && *name != '\0' ? name : kDefaultLibrary, RTLD_NOW | RTLD_LOCAL);
    // The chain stops at the first missing symbol, and a null library skips the lookups, so true
    // means a complete table.
    const bool resolved =
        _library != nullptr &&
        resolve(_library, "webkit_website_data_manager_new", _api.dataManagerNew) &&
        resolve(_library, "webkit_website_data_manager_set_tls_errors_policy",
                _api.setTlsErrorsPolicy) &&
        resolve(_library, "webkit_website_data_manager_clear", _api.clear) &&
        resolve(_library, "webkit_web_context_new_with_website_data_manager", _api.contextNew) &&
        resolve(_library, "webkit_web_view_new_with_context", _api.viewNew) &&
        resolve(_library, "webkit_web_view_load_uri", _api.loadUri) &&
        resolve(_library, "webkit_web_view_get_uri", _api.getUri) &&
        resolve(_library, "webkit_web_view_get_tls_info", _api.getTlsInfo) &&
        resolve(_library, "webkit_navigation_policy_decision_get_navigation_action",
                _api.navigationAction) &&
        resolve(_library, "webkit_navigation_action_get_request", _api.actionRequest) &&
        resolve(_library, "webkit_navigation_action_get_navigation_type", _api.actionType) &&
        resolve(_library, "webkit_uri_request_get_uri", _api.requestUri) &&
        resolve(_library, "webkit_policy_decision_ignore", _api.ignore) &&
        resolve(_library, "webkit_navigation_action_is_redirect", _api.isRedirect) &&
        resolve(_library, "webkit_response_policy_decision_is_mime_type_supported",
                _api.mimeTypeSupported) &&
        resolve(_library, "webkit_download_cancel", _api.cancelDownload) &&
        resolve(_library, "webkit_web_view_stop_loading", _api.stopLoading);
    if (!resolved) {
      g_message("The payment window is not available: WebKit could not be loaded");
      if (_library != nullptr) dlclose(_library);
      // The table may hold pointers into the closed library by now; the null here and the failed
      // mark keep them from being called.
      _library = nullptr;
      _failed = true;
      return false;
    }
    const std::string folder = dataFolder();
    g_autofree gchar* data = g_build_filename(folder.c_str(), "data", nullptr);
    g_autofree gchar* cache = g_build_filename(folder.c_str(), "cache", nullptr);
    _manager =
        _api.dataManagerNew("base-data-directory", data, "base-cache-directory", cache, nullptr);
    // Comes before the context and the first view are made, so the very first load is already
    // under this policy.
    _api.setTlsErrorsPolicy(_manager, kTlsErrorsPolicyFail);
    _context = _api.contextNew(_manager);
    // Nothing is saved to the disk from a payment page, whatever it sends.
    g_signal_connect(_context, "download-started", G_CALLBACK(onDownload), this);
    return true;
  }

  // Also runs after the user has closed the window: the new view then uses the same context, and
  // with it the same stored data.
  void ensureWindow() {
    if (_window != nullptr) return;
    _window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(_window), 960, 760);
    _header = gtk_header_bar_new();
    gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(_header), TRUE);
    // Starts as insecure; showHeader changes it once a certificate is known.
    _lock = gtk_image_new_from_icon_name("channel-insecure-symbolic", GTK_ICON_SIZE_MENU);
    gtk_header_bar_pack_start(GTK_HEADER_BAR(_header), _lock);
    gtk_window_set_titlebar(GTK_WINDOW(_window), _header);
    _view = _api.viewNew(_context);
    // The window now owns the view, as it owns the header and through it the lock, so the members
    // are plain pointers without references.
    gtk_container_add(GTK_CONTAINER(_window), _view);
    g_signal_connect(_view, "load-changed", G_CALLBACK(onLoadChanged), this);
    g_signal_connect(_view, "load-failed-with-tls-errors", G_CALLBACK(onTlsError), this);
    g_signal_connect(_view, "decide-policy", G_CALLBACK(onDecidePolicy), this);
    g_signal_connect(_window, "destroy", G_CALLBACK(onDestroyed), this);
    gtk_widget_show_all(_window);
  }

  // The page's host, and whether the connection is secure: https with a
  // certificate that passed every check.
  void showHeader(const std::string& url) {
    // Load events can still follow a certificate error and would overwrite its message.
    if (_certificateRefused) return;
    GTlsCertificate* certificate = nullptr;
    GTlsCertificateFlags errors = GTlsCertificateFlags(0);
    // Searching backwards from position 0 tests the start of the text only. Certificate details
    // are asked for only on https, and a missing certificate counts as no TLS.
    const bool tls = url.rfind("https:", 0) == 0 && _api.getTlsInfo(_view, &certificate, &errors) &&
                     certificate != nullptr;
    // The flags name the checks that failed, so 0 means that none did.
    const bool secure = tls && errors == 0;
    setHeader(hostOf(url), secure ? _texts.secure : _texts.notSecure, secure);
  }

  void setHeader(const std::string& host, const std::string& status, bool secure) {
    gtk_header_bar_set_title(GTK_HEADER_BAR(_header), host.c_str());
    gtk_header_bar_set_subtitle(GTK_HEADER_BAR(_header), status.c_str());
    gtk_image_set_from_icon_name(GTK_IMAGE(_lock),
                                 secure ? "channel-secure-symbolic" : "channel-insecure-symbolic",
                                 GTK_ICON_SIZE_MENU);
  }

  static void onLoadChanged(GtkWidget* view, int event, WebKitWindow* self) {
    const char* uri = self->_api.getUri(view);
    const std::string url = uri != nullptr ? uri : "";
    // A redirect the policy check did not see off (the view reports some
    // only here): the page goes to the browser before it loads here.
    if (event == kLoadRedirected && self->leavesSite(url)) {
      // Stopped first, so that the page does not open both here and in the browser; the header
      // stays with the page still shown.
      self->_api.stopLoading(view);
      openInBrowser(url);
      return;
    }
    // The committed page becomes the site that later steps are measured by. A form sent from host
    // a to host b is let through, and after the commit a redirect within b stays in the window.
    if (event == kLoadCommitted) self->_site = hostOf(url);
    if (event != kLoadCommitted && event != kLoadFinished) return;
    self->showHeader(url);
  }

  // Another site than the page's, or plain http.
  bool leavesSite(const std::string& url) const { return unencrypted(url) || hostOf(url) != _site; }

  // A certificate that fails a check is never accepted: the load stops here
  // and the header says why.
  static gboolean onTlsError(GtkWidget*, const char* failingUri, GTlsCertificate*,
                             GTlsCertificateFlags, WebKitWindow* self) {
    // Only the next open() clears this, so the message holds until then.
    self->_certificateRefused = true;
    // Goes past showHeader, which does nothing once the flag is set.
    self->setHeader(hostOf(failingUri != nullptr ? failingUri : ""), self->_texts.certificateError,
                    false);
    // TRUE marks the failure as handled, so WebKit does not go on to its general load-failed
    // signal.
    return TRUE;
  }

  // Stands behind the response check in the policy handler: it also catches downloads begun in
  // other ways, such as from the page's context menu.
  static void onDownload(GObject*, GObject* download, WebKitWindow* self) {
    g_message("A download from the payment window was refused");
    self->_api.cancelDownload(download);
  }

  // TRUE tells WebKit that the decision was made here, and ignore() comes before each such return.
  // FALSE leaves the decision to WebKit's default.
  static gboolean onDecidePolicy(GtkWidget* view, GObject* decision, int type, WebKitWindow* self) {
    if (type == kPolicyResponse) {
      // What the view cannot show it would save as a download: refused.
      if (self->_api.mimeTypeSupported(decision)) return FALSE;
      g_message("A download from the payment window was refused");
      self->_api.ignore(decision);
      return TRUE;
    }
    // Only these two types carry a navigation action, so the calls below must not see any other
    // decision.
    if (type != kPolicyNavigationAction && type != kPolicyNewWindowAction) return FALSE;
    void* action = self->_api.navigationAction(decision);
    const char* target = self->_api.requestUri(self->_api.actionRequest(action));
    const std::string url = target != nullptr ? target : "";
    // Such addresses, the blank page of an empty frame for one, have no host and would fail the
    // web link test below, so they pass first.
    if (url.rfind("about:", 0) == 0) return FALSE;
    if (!isWebLink(url)) {
      g_message("A link that is not a web page was not opened");
      self->_api.ignore(decision);
      return TRUE;
    }
    const char* current = self->_api.getUri(view);
    // During a load the view's address can already be the target's, and the two hosts would then
    // look the same. The comparison with _site, the host last opened or committed, still notices
    // the change.
    const bool otherSite = current == nullptr || hostOf(current) != hostOf(url) ||
                           hostOf(url) != self->_site;
    const bool clicked = self->_api.actionType(action) == kNavigationLinkClicked;
    // Together with the click this decides what a change of site means: a link from host a to host
    // b goes to the browser, and so does a redirect, while a form sent from a to b is neither and
    // stays.
    const bool redirect = self->_api.isRedirect(action);
    // Pages of other sites, and plain-http pages, belong in the browser,
    // where the user sees and judges them; the checkout's own redirects and
    // forms stay here.
    if (type == kPolicyNewWindowAction || unencrypted(url) ||
        ((clicked || redirect) && otherSite)) {
      openInBrowser(url);
      self->_api.ignore(decision);
      return TRUE;
    }
    return FALSE;
  }

  static void onDestroyed(GtkWidget*, WebKitWindow* self) {
    // Runs whether the user, clearData() or the destructor closed the window. The widgets are gone
    // with it, and the null window is what makes ensureWindow build anew.
    self->_window = nullptr;
    self->_view = nullptr;
    self->_header = nullptr;
    self->_lock = nullptr;
  }

  // Not closed once loading has succeeded: the GObject types that WebKit registers point into its
  // code.
  void* _library = nullptr;
  bool _failed = false;
  WebKitApi _api{};
  // Owned, like the context below; load() makes both once and they outlast the windows.
  GObject* _manager = nullptr;
  GObject* _context = nullptr;
  // This and the next three are null together whenever no window is open.
  GtkWidget* _window = nullptr;
  GtkWidget* _view = nullptr;
  GtkWidget* _header = nullptr;
  GtkWidget* _lock = nullptr;
  Texts _texts;
  bool _certificateRefused = false;
  std::string _site;  // the host of the page shown (or being opened)
};

}  // namespace
}  // namespace zelk::platform

void zelk_web_view_plugin_register_with_registrar(ZelkPluginRegistrar* registrar) {
  // Registering makes just an empty object; WebKit is not touched until the first page.
  zelk::platform::publishPlugin(registrar, std::make_shared<zelk::platform::WebKitWindow>());
}
