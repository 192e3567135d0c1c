// test-links: zelk_platform
// The window plug-ins over a real (hidden, then shown) GTK window under the
// test display.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <vector>

#include "platform/plugins.h"
#include "platform/screen_info.hpp"
#include "platform/view.h"
#include "platform/window_manager.hpp"
#include "platform/window_to_front.hpp"

namespace {

using zelk::platform::WindowEvent;

// Turns the GTK loop until the condition holds: first up to 2000 passes without sleeping, then up
// to 200 rounds of 5 ms, about one second. It gives up silently, so callers must test their
// condition again afterwards. A condition that never holds makes it a plain wait.
void iterateUntil(const std::function<bool()>& done) {
  for (int i = 0; i < 2000 && !done(); ++i) g_main_context_iteration(nullptr, FALSE);
  for (int i = 0; i < 200 && !done(); ++i) {
    g_usleep(5000);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
}

// Gives each test a fresh window holding a view with the three plug-ins registered. The window
// starts hidden, so a test that needs it on screen has to show it through a plug-in.
class WindowPluginsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
    // display.
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs an X display: run through scripts/test";
    window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_default_size(window, 1280, 720);
    // A view that is never realised loads no module.
    ZelkProject* project = zelk_project_new();
    view = zelk_view_new(project);
    g_object_unref(project);
    // A new widget's reference is floating and the container takes it over. The window therefore
    // owns the view, and destroying the window is enough to clean up.
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    registry = zelk_view_get_registry(view);
    for (auto [name, reg] :
         {std::pair{"screen_info", &zelk_screen_info_plugin_register_with_registrar},
          {"window_manager", &zelk_window_manager_plugin_register_with_registrar},
          {"window_to_front", &zelk_window_to_front_plugin_register_with_registrar}}) {
      ZelkPluginRegistrar* registrar =
          zelk_plugin_registry_get_registrar_for_plugin(registry, name);
      reg(registrar);
      g_object_unref(registrar);
    }
    windows = zelk::platform::findPlugin<zelk::platform::WindowManager>(registry);
    ASSERT_NE(windows, nullptr);
    windows->ensureInitialized();
  }

  void TearDown() override {
    // The pointer is null here when a test has already closed the window and a weak pointer
    // cleared it; destroying it again would touch a dead object.
    if (window != nullptr) gtk_widget_destroy(GTK_WIDGET(window));
    // Runs what the destruction left queued, so it does not spill into the next test.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }

  GtkWindow* window = nullptr;
  ZelkView* view = nullptr;
  ZelkPluginRegistry* registry = nullptr;
  zelk::platform::WindowManager* windows = nullptr;
};

TEST_F(WindowPluginsTest, ReadyToShowAppliesOptionsAndWaitsForTheFirstFrame) {
  zelk::platform::WindowOptions options;
  // Differs from the fixture's 1280x720, so the size check below proves that the options were
  // applied. The minimum of 360x600 is smaller and does not interfere.
  options.size = zelk::platform::WindowSize{420, 760};
  options.minimumSize = zelk::platform::WindowSize{360, 600};
  options.center = true;
  options.title = "Dovo VUR";
  bool ready = false;
  windows->waitUntilReadyToShow(options, [&] {
    ready = true;
    windows->show();
  });

  int width = 0, height = 0;
  gtk_window_get_size(window, &width, &height);
  EXPECT_EQ(width, 420);
  EXPECT_EQ(height, 760);
  EXPECT_STREQ(gtk_window_get_title(window), "Dovo VUR");

  // The condition never holds, so the loop runs for its full time and a premature callback would
  // have its chance to show up.
  iterateUntil([] { return false; });
  EXPECT_FALSE(ready) << "ready before the view's first frame";
  // Emitted by hand in place of a drawn frame. Signal handlers run inside this call, so a callback
  // made directly from one would already have set the flag.
  g_signal_emit_by_name(view, "first-frame");
  EXPECT_FALSE(ready) << "ready must come on a later turn of the loop";
  iterateUntil([&] { return ready; });
  ASSERT_TRUE(ready);
  EXPECT_TRUE(windows->isVisible());

  // Centred on the monitor under the pointer (the only one here).
  GdkRectangle area;
  gdk_monitor_get_workarea(
      gdk_display_get_monitor_at_window(gdk_display_get_default(),
                                        gtk_widget_get_window(GTK_WIDGET(window))),
      &area);
  int x = 0, y = 0;
  // A move takes effect only after the display server has answered, so the position is polled. On
  // a work area 1920 wide starting at 0, x settles at (1920 - 420) / 2 = 750.
  iterateUntil([&] {
    gtk_window_get_position(window, &x, &y);
    return x == area.x + (area.width - 420) / 2;
  });
  EXPECT_EQ(x, area.x + (area.width - 420) / 2);
  EXPECT_EQ(y, area.y + (area.height - 760) / 2);
}

TEST_F(WindowPluginsTest, CloseRequestsRaiseAnEventAndCloseOnlyWhenNotPrevented) {
  std::vector<WindowEvent> events;
  auto subscription = windows->listen([&](WindowEvent e) { events.push_back(e); });
  windows->show();
  // Checked without turning the loop: the event has to arrive during show() itself.
  EXPECT_EQ(events, std::vector<WindowEvent>{WindowEvent::show});

  GtkWidget* widget = GTK_WIDGET(window);
  // GObject sets the field to null when the window goes away. The assertions below and TearDown
  // both rely on that, while the separate widget pointer is used only as long as the window lives.
  g_object_add_weak_pointer(G_OBJECT(widget), reinterpret_cast<gpointer*>(&window));
  windows->setPreventClose(true);
  gtk_window_close(window);
  // GTK delivers the close request from the loop. The second event is the close, after the earlier
  // show.
  iterateUntil([&] { return events.size() >= 2; });
  ASSERT_NE(window, nullptr) << "closed although close was prevented";
  EXPECT_TRUE(gtk_widget_get_visible(widget));
  EXPECT_EQ(events.back(), WindowEvent::close);

  windows->hide();
  EXPECT_EQ(events.back(), WindowEvent::hide);

  // Cancelled before the real close, so the count taken next must stay the same even though the
  // window is destroyed.
  subscription.cancel();
  const size_t seen = events.size();
  windows->setPreventClose(false);
  gtk_window_close(window);
  iterateUntil([&] { return window == nullptr; });
  EXPECT_EQ(window, nullptr) << "close was not prevented, yet the window stayed";
  EXPECT_EQ(events.size(), seen) << "a cancelled listener was called";
}

TEST_F(WindowPluginsTest, ToFrontShowsTheWindowAndScreenInfoDescribesTheDisplay) {
  // Nothing has shown the window yet, so its visibility afterwards is the plug-in's doing.
  zelk::platform::findPlugin<zelk::platform::WindowToFront>(registry)->activate();
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window)));

  auto* screens = zelk::platform::findPlugin<zelk::platform::ScreenInfo>(registry);
  ASSERT_NE(screens, nullptr);
  const auto displays = screens->displays();
  GdkDisplay* display = gdk_display_get_default();
  ASSERT_EQ(displays.size(), static_cast<size_t>(gdk_display_get_n_monitors(display)));
  GdkRectangle geometry;
  gdk_monitor_get_geometry(gdk_display_get_monitor(display, 0), &geometry);
  EXPECT_EQ(displays[0].bounds.width, geometry.width);
  EXPECT_EQ(displays[0].bounds.height, geometry.height);
  EXPECT_GE(displays[0].scaleFactor, 1);
  ASSERT_TRUE(screens->primaryDisplay().has_value());
  const auto cursor = screens->cursorScreenPoint();
  ASSERT_TRUE(cursor.has_value());
  // Holds as long as the pointer is on the first monitor, which is certain only when the display
  // has just one.
  EXPECT_TRUE(displays[0].bounds.contains(*cursor));
}

}  // namespace
