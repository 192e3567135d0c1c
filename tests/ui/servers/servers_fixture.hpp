#pragma once
// The base of the servers screen, panel and sheet tests: a ScopeUiTest whose
// AppState downloads subscriptions from a local server, helpers that add
// servers the way a user does, find and press controls, and a screenshot
// writer (files go to $ZELK_SCREENSHOTS when it is set).
#include <cairo.h>
#include <gdk/gdkkeysyms.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "../scope_fixture.hpp"
#include "core/net/http_client.hpp"
#include "support/http_server.hpp"
#include "ui/components/app_button.hpp"
#include "ui/features/servers/server_rows.hpp"
#include "ui/navigation/sheet.hpp"
#include "ui/theme/app_theme.hpp"

namespace zelk::ui::test {

inline std::string vless(const std::string& host, const std::string& name) {
  return "vless://b831381d-6324-4d53-ad4f-8cda48b30811@" + host + ":443?security=tls#" + name;
}

// Every widget of type W under root, in tree order.
template <class W>
std::vector<W*> findAll(Gtk::Widget& root) {
  std::vector<W*> found;
  std::function<void(Gtk::Widget&)> walk = [&](Gtk::Widget& w) {
    if (auto* hit = dynamic_cast<W*>(&w)) found.push_back(hit);
    if (auto* c = dynamic_cast<Gtk::Container*>(&w)) {
      for (Gtk::Widget* child : c->get_children()) walk(*child);
    }
  };
  walk(root);
  return found;
}

template <class W>
W* findFirst(Gtk::Widget& root) {
  auto all = findAll<W>(root);
  return all.empty() ? nullptr : all.front();
}

// The button labelled (or, icon-only, tooltipped) `name`.
inline AppButton* buttonNamed(Gtk::Widget& root, const std::string& name) {
  for (AppButton* b : findAll<AppButton>(root)) {
    if (b->props().label == name || (b->iconOnly() && b->props().tooltip == name)) return b;
  }
  return nullptr;
}

// The sheet action labelled `name`.
inline SheetAction* actionNamed(Gtk::Widget& root, const std::string& name) {
  for (SheetAction* a : findAll<SheetAction>(root)) {
    if (shows(*a, name)) return a;
  }
  return nullptr;
}

inline bool hasClass(Gtk::Widget& widget, const char* name) {
  return widget.get_style_context()->has_class(name);
}

class ServersUiTest : public ScopeUiTest {
 protected:
  void SetUp() override {
    ScopeUiTest::SetUp();
    state->setHttpClient(&client);
  }

  // A subscription at `path` with these servers and response headers.
  void serve(const std::string& path, std::vector<std::string> links,
             HttpHeaders headers = {}) {
    std::string body;
    for (const auto& link : links) body += link + "\n";
    server.on(path, [body, headers](const zelk::test::ServedRequest&) {
      zelk::test::Reply reply;
      reply.headers = headers;
      reply.body = body;
      return reply;
    });
  }
  // Serves and imports a subscription; returns its id.
  std::string subscribe(const std::string& path, std::vector<std::string> links,
                        HttpHeaders headers = {}) {
    serve(path, std::move(links), std::move(headers));
    const std::string url = server.url(path);
    EXPECT_TRUE(run(state->importKey(url)).ok);
    return Subscription::idForUrl(url);
  }

  void press(AppButton& button) {
    button.button().clicked();
    settle();
  }
  void sendKey(Gtk::Widget& widget, guint keyval) {
    GdkEventKey key{};
    key.type = GDK_KEY_PRESS;
    key.keyval = keyval;
    key.window = widget.get_window() ? widget.get_window()->gobj() : nullptr;
    gtk_widget_event(GTK_WIDGET(widget.gobj()), reinterpret_cast<GdkEvent*>(&key));
  }
  // The confirm dialog's button labelled `label`.
  void answerDialog(const std::string& label) {
    ASSERT_NE(host().top(), nullptr);
    AppButton* button = buttonNamed(host(), label);
    ASSERT_NE(button, nullptr) << label;
    press(*button);
  }

  // Runs the loop until a snack bar shows, one turn at a time: settle()
  // could let virtual time jump past its 4 s.
  std::string snack() {
    for (int i = 0; i < 500 && host().snackBarText().empty(); ++i) {
      g_main_context_iteration(nullptr, FALSE);
    }
    return host().snackBarText();
  }

  // Writes the window to $ZELK_SCREENSHOTS/name.png when that is set.
  void screenshot(const std::string& name) {
    const char* dir = std::getenv("ZELK_SCREENSHOTS");
    if (dir == nullptr || _window == nullptr) return;
    settle();
    const int w = _window->get_allocated_width();
    const int h = _window->get_allocated_height();
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    cairo_t* cr = cairo_create(surface);
    gtk_widget_draw(GTK_WIDGET(_window->gobj()), cr);
    cairo_destroy(cr);
    cairo_surface_write_to_png(surface, (std::string(dir) + "/" + name + ".png").c_str());
    cairo_surface_destroy(surface);
  }

  static zelk::test::Reply failing(int status) {
    zelk::test::Reply reply;
    reply.status = status;
    reply.body = "down";
    return reply;
  }

  zelk::test::LocalHttpServer server;
  HttpClient client{HttpClientOptions{.proxy = "DIRECT"}};
};

}  // namespace zelk::ui::test
