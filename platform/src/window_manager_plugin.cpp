/*
 * Controls the GTK window that holds a view and reports its events to subscribers. The window is
 * looked up through the view, and signal handlers are attached on the first ensureInitialized()
 * that finds one; until then commands work but no events come out. GTK signals go through static
 * callbacks into emit(), which calls the listeners. Ready callbacks wait in a queue until the view
 * has drawn its first frame, then run from an idle source. View and window are held by weak
 * pointers, so either may go away before this object.
 */
#include <map>
#include <vector>

#include "platform/plugins.h"
#include "platform/view.h"
#include "platform/window_manager.hpp"
#include "window_util.hpp"

namespace zelk::platform {
namespace {

class GtkWindowManager final : public WindowManager {
 public:
  explicit GtkWindowManager(ZelkView* view) : _view(view) {
    // GObject writes null into the member itself when the view goes away, so this object must not
    // move in memory and has to unregister the address before it dies.
    g_object_add_weak_pointer(G_OBJECT(_view), reinterpret_cast<gpointer*>(&_view));
  }

  ~GtkWindowManager() override {
    // The idle source carries a raw pointer to this object, so it must not outlive it.
    g_clear_handle_id(&_readySource, g_source_remove);
    // A null pointer here means the window has already gone and taken its handlers with it.
    if (_window != nullptr) {
      for (gulong id : _handlers) g_signal_handler_disconnect(_window, id);
      g_object_remove_weak_pointer(G_OBJECT(_window), reinterpret_cast<gpointer*>(&_window));
    }
    if (_view != nullptr) {
      if (_firstFrameHandler != 0) g_signal_handler_disconnect(_view, _firstFrameHandler);
      g_object_remove_weak_pointer(G_OBJECT(_view), reinterpret_cast<gpointer*>(&_view));
    }
  }

  void ensureInitialized() override {
    // Repeated calls do nothing once a window is held; if none was found, a later call tries
    // again.
    if (_window != nullptr || _view == nullptr) return;
    _window = viewWindow(GTK_WIDGET(_view));
    if (_window == nullptr) return;
    g_object_add_weak_pointer(G_OBJECT(_window), reinterpret_cast<gpointer*>(&_window));
    _handlers.push_back(g_signal_connect(_window, "delete-event", G_CALLBACK(onDelete), this));
    _handlers.push_back(g_signal_connect(_window, "focus-in-event", G_CALLBACK(onFocusIn), this));
    _handlers.push_back(g_signal_connect(_window, "focus-out-event", G_CALLBACK(onFocusOut), this));
    // The swapped form passes this object as the first argument, which is why onShow and onHide
    // take nothing else.
    _handlers.push_back(g_signal_connect_swapped(_window, "show", G_CALLBACK(onShow), this));
    _handlers.push_back(g_signal_connect_swapped(_window, "hide", G_CALLBACK(onHide), this));
  }

  void waitUntilReadyToShow(const WindowOptions& options, std::function<void()> ready) override {
    ensureInitialized();
    // Size comes before centring because center() computes the position from the window's size.
    if (options.size) setSize(*options.size);
    if (options.minimumSize) setMinimumSize(*options.minimumSize);
    if (options.center) center();
    if (options.title) setTitle(*options.title);
    if (options.titleBarStyle)
      setTitleBarStyle(*options.titleBarStyle, options.windowButtonVisibility);
    if (!ready) return;
    _ready.push_back(std::move(ready));
    // With the view gone no first frame can come, so the callback is scheduled at once instead of
    // waiting forever.
    if (_view == nullptr || zelk_view_has_first_frame(_view)) {
      scheduleReady();
    } else if (_firstFrameHandler == 0) {
      _firstFrameHandler =
          g_signal_connect_swapped(_view, "first-frame", G_CALLBACK(onFirstFrame), this);
    }
  }

  void show() override {
    if (auto* w = window()) gtk_widget_show(GTK_WIDGET(w));
  }
  void hide() override {
    if (auto* w = window()) gtk_widget_hide(GTK_WIDGET(w));
  }
  void focus() override {
    if (auto* w = window()) gtk_window_present(w);
  }
  void requestAttention() override {
    GtkWindow* w = window();
    if (w == nullptr) return;
    if (!gtk_widget_get_visible(GTK_WIDGET(w))) {
      // Showing a window normally gives it the focus; this is switched off for the one call, then
      // restored so that later shows behave as usual.
      gtk_window_set_focus_on_map(w, FALSE);
      gtk_widget_show(GTK_WIDGET(w));
      gtk_window_set_focus_on_map(w, TRUE);
    }
    gtk_window_set_urgency_hint(w, TRUE);
  }
  void destroy() override {
    // Destroying directly sends no delete-event, so the prevent-close flag does not hold it back
    // and no close event is emitted.
    if (auto* w = window()) gtk_widget_destroy(GTK_WIDGET(w));
  }
  bool isVisible() const override {
    auto* w = window();
    return w != nullptr && gtk_widget_get_visible(GTK_WIDGET(w));
  }

  void setPreventClose(bool prevent) override { _preventClose = prevent; }
  bool isPreventClose() const override { return _preventClose; }

  void setTitle(const std::string& title) override {
    auto* w = window();
    if (w == nullptr) return;
    gtk_window_set_title(w, title.c_str());
    if (auto* bar = headerBar(w)) gtk_header_bar_set_title(bar, title.c_str());
  }

  void setSize(WindowSize size) override {
    if (auto* w = window()) gtk_window_resize(w, size.width, size.height);
  }

  void setMinimumSize(WindowSize size) override {
    auto* w = window();
    if (w == nullptr) return;
    GdkGeometry geometry{};
    geometry.min_width = size.width;
    geometry.min_height = size.height;
    // The mask makes GTK read only the two minimum fields; the zeros in the rest are ignored.
    gtk_window_set_geometry_hints(w, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }

  // Before the window is mapped its size is the one it will map with, so this
  // also places a window that is not shown yet.
  void center() override {
    auto* w = window();
    if (w == nullptr) return;
    GdkMonitor* monitor = monitorUnderPointer(gtk_widget_get_display(GTK_WIDGET(w)));
    if (monitor == nullptr) return;
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    int width = 0;
    int height = 0;
    gtk_window_get_size(w, &width, &height);
    // The work area's origin is added because monitors share one coordinate space: with x 1920,
    // width 1920 and a window 800 wide, the left edge is 1920 + 560 = 2480.
    gtk_window_move(w, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
  }

  void setTitleBarStyle(TitleBarStyle style, bool windowButtonVisibility) override {
    auto* w = window();
    if (w == nullptr) return;
    const bool normal = style == TitleBarStyle::normal;
    // A header bar is part of the window's content, so it is hidden by itself; without one the
    // whole decoration is switched, and the button setting has no effect.
    if (auto* bar = headerBar(w)) {
      gtk_widget_set_visible(GTK_WIDGET(bar), normal);
      gtk_header_bar_set_show_close_button(bar, windowButtonVisibility);
    } else {
      gtk_window_set_decorated(w, normal);
    }
  }

  EventHandle listen(std::function<void(WindowEvent)> listener) override {
    const int id = _nextListener++;
    _listeners->emplace(id, std::move(listener));
    // The handle holds the map weakly, so it may be released after the manager has gone.
    return EventHandle([weak = std::weak_ptr<Listeners>(_listeners), id] {
      if (auto listeners = weak.lock()) listeners->erase(id);
    });
  }

 private:
  using Listeners = std::map<int, std::function<void(WindowEvent)>>;

  // Falls back to a fresh lookup, so commands work before ensureInitialized(); the result may be
  // null and callers check it.
  GtkWindow* window() const { return _window != nullptr ? _window : viewWindow(GTK_WIDGET(_view)); }

  static GtkHeaderBar* headerBar(GtkWindow* w) {
    GtkWidget* bar = gtk_window_get_titlebar(w);
    return bar != nullptr && GTK_IS_HEADER_BAR(bar) ? GTK_HEADER_BAR(bar) : nullptr;
  }

  void emit(WindowEvent event) {
    // A listener may unsubscribe others (or itself) while being called.
    std::vector<int> ids;
    for (const auto& [id, _] : *_listeners) ids.push_back(id);
    // Keeps the map alive even if a listener destroys the manager. With ids 0, 1, 2, if listener 0
    // removes 1, the lookup skips 1 and still calls 2; listeners added meanwhile wait for the next
    // event.
    auto keep = _listeners;
    for (int id : ids) {
      auto it = keep->find(id);
      if (it == keep->end()) continue;
      // Called through a copy, since a listener that unsubscribes itself would otherwise destroy
      // the function being run.
      auto listener = it->second;
      listener(event);
    }
  }

  void scheduleReady() {
    if (_readySource == 0) _readySource = g_idle_add(onReady, this);
  }

  static gboolean onReady(gpointer data) {
    auto* self = static_cast<GtkWindowManager*>(data);
    // Cleared before the callbacks run, so one that queues another can schedule a new idle pass;
    // the swapped-out list keeps this loop unaffected.
    self->_readySource = 0;
    auto ready = std::exchange(self->_ready, {});
    for (auto& callback : ready) callback();
    return G_SOURCE_REMOVE;
  }

  static void onFirstFrame(GtkWindowManager* self) { self->scheduleReady(); }

  static gboolean onDelete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkWindowManager*>(data);
    // Read before emitting, so a listener that changes the flag affects only the next attempt.
    // Returning true stops GTK from destroying the window.
    const bool prevent = self->_preventClose;
    self->emit(WindowEvent::close);
    return prevent;
  }
  static gboolean onFocusIn(GtkWidget* window, GdkEvent*, gpointer data) {
    gtk_window_set_urgency_hint(GTK_WINDOW(window), FALSE);  // the user has come
    static_cast<GtkWindowManager*>(data)->emit(WindowEvent::focus);
    return FALSE;
  }
  static gboolean onFocusOut(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<GtkWindowManager*>(data)->emit(WindowEvent::blur);
    return FALSE;
  }
  static void onShow(GtkWindowManager* self) { self->emit(WindowEvent::show); }
  static void onHide(GtkWindowManager* self) { self->emit(WindowEvent::hide); }

  ZelkView* _view;               // weak
  GtkWindow* _window = nullptr;  // weak
  std::vector<gulong> _handlers;
  gulong _firstFrameHandler = 0;
  guint _readySource = 0;
  bool _preventClose = false;
  std::vector<std::function<void()>> _ready;
  std::shared_ptr<Listeners> _listeners = std::make_shared<Listeners>();
  int _nextListener = 0;
};

}  // namespace
}  // namespace zelk::platform

void zelk_window_manager_plugin_register_with_registrar(ZelkPluginRegistrar* registrar) {
  zelk::platform::publishPlugin(registrar, std::make_shared<zelk::platform::GtkWindowManager>(
                                               zelk_plugin_registrar_get_view(registrar)));
}
