#pragma once
// The base of the UI tests: GTK with the theme once per process, a fresh
// store and English for each test, a window to show content in, and virtual
// time on the loop.
#include <gdk/gdkkeysyms.h>
#include <atk/atk.h>
#include <gtest/gtest.h>
#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/main.h>
#include <gtkmm/window.h>

#include "core/l10n/l10n.hpp"
#include "core/storage/kv_store.hpp"
#include "support/fake_loop.hpp"
#include "support/temp_dir.hpp"
#include "ui/navigation/overlay_host.hpp"
#include "ui/theme/app_theme.hpp"

// GLib drops its first quark table (made by its constructor) once a process
// has more than 2048 quarks, which a themed GTK process has. Full unwinding
// lets the leak check see that this happened in _dl_init and skip it.
extern "C" inline const char* __asan_default_options() {
  return "fast_unwind_on_malloc=0";
}

namespace zelk::ui::test {

// Whether a label under widget reads exactly text.
inline bool shows(Gtk::Widget& widget, const std::string& text) {
  if (auto* label = dynamic_cast<Gtk::Label*>(&widget); label && label->get_text() == text) {
    return true;
  }
  if (auto* container = dynamic_cast<Gtk::Container*>(&widget)) {
    for (Gtk::Widget* child : container->get_children()) {
      if (shows(*child, text)) return true;
    }
  }
  return false;
}

// The accessible under root (depth first) with this role and name, as a
// screen reader or an end-to-end test finds a control; null when none.
inline AtkObject* findAccessible(AtkObject* root, AtkRole role, const std::string& name) {
  const char* own = atk_object_get_name(root);
  if (atk_object_get_role(root) == role && own != nullptr && name == own) return root;
  for (int i = 0, n = atk_object_get_n_accessible_children(root); i < n; ++i) {
    AtkObject* child = atk_object_ref_accessible_child(root, i);
    AtkObject* found = child != nullptr ? findAccessible(child, role, name) : nullptr;
    if (child != nullptr) g_object_unref(child);  // the widget keeps its accessible
    if (found != nullptr) return found;
  }
  return nullptr;
}
inline AtkObject* findAccessible(Gtk::Widget& root, AtkRole role, const std::string& name) {
  return findAccessible(gtk_widget_get_accessible(GTK_WIDGET(root.gobj())), role, name);
}

inline void initGtk() {
  static const bool ready = [] {
    gtk_init_check(nullptr, nullptr);
    Gtk::Main::init_gtkmm_internals();
    AppTheme::instance().install(false);
    return true;
  }();
  (void)ready;
}

class UiTest : public zelk::test::FakeLoopTest {
 protected:
  void SetUp() override {
    initGtk();
    KvStore::setInstance(KvStore::open(_dir.file("zelk_store.json"), {}));
    L10n::instance().setLanguage(AppLanguage::en);
    AppTheme::instance().setDark(true, false);
  }
  void TearDown() override {
    delete _window;
    runFor(std::chrono::milliseconds(0));
    L10n::instance().setLanguage(AppLanguage::system);
    KvStore::setInstance(nullptr);
  }

  // Shows content in a window of its own and lets it lay out.
  Gtk::Window& show(Gtk::Widget& content) {
    _window = new Gtk::Window();
    _window->set_default_size(420, 760);
    _window->add(content);
    _window->show_all();
    settle();
    return *_window;
  }
  // Lets GTK lay out and draw. The fake loop may jump to a due timer when
  // it runs dry, so tests of timers use runFor instead.
  void settle() {
    for (int i = 0; i < 50 && gtk_events_pending(); ++i) gtk_main_iteration_do(false);
    runFor(std::chrono::milliseconds(0));
  }

  zelk::test::TempDir _dir;
  Gtk::Window* _window = nullptr;
};

// A UiTest with the overlay host around a page.
class OverlayUiTest : public UiTest {
 protected:
  AppOverlayHost& host() {
    if (_host == nullptr) {
      _page = Gtk::make_managed<Gtk::Box>();
      _host = Gtk::make_managed<AppOverlayHost>(*_page);
      show(*_host);
    }
    return *_host;
  }
  // A tap on the scrim, then Escape: what a user does to get rid of a modal.
  void tryToDismiss() {
    host().scrimTapped();
    GdkEventKey escape{};
    escape.type = GDK_KEY_PRESS;
    escape.keyval = GDK_KEY_Escape;
    gtk_widget_event(GTK_WIDGET(host().gobj()), reinterpret_cast<GdkEvent*>(&escape));
    settle();
  }

  AppOverlayHost* _host = nullptr;
  Gtk::Box* _page = nullptr;
};

}  // namespace zelk::ui::test
