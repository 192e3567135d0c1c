/*
 * Implements a container that paints its own CSS box and can act as a button. The stored tap
 * handler is the single state that decides tappability: setOnTap derives focusability, style class
 * and accessible role from it, while mouse, keyboard and the accessible "click" action all end in
 * tap(). The first half defines the accessible type in plain GObject code; it finds its way back
 * to the C++ object through surfaceOf and asks it afresh on each call.
 */
#include "ui/components/surface.hpp"

#include <gdk/gdkkeysyms.h>
#include <gtk/gtk-a11y.h>
#include <gtkmm/private/eventbox_p.h>

#include <sstream>

#include "ui/components/accessible_widget.hpp"
#include "ui/components/focus_ring.hpp"

namespace zelk::ui {
namespace {

// A surface's accessible: a container that, while the surface is tappable,
// offers the "click" action and takes its name from its first label when
// none was given.
using SurfaceAccessible = GtkContainerAccessible;
using SurfaceAccessibleClass = GtkContainerAccessibleClass;
void surfaceActionInit(AtkActionIface* iface);
// The macro expects the two names aliased above and the class_init and init functions further
// down, even though init has nothing to do. The type adds no fields, so the parent's structs serve
// as they are.
G_DEFINE_TYPE_WITH_CODE(SurfaceAccessible, zelk_surface_accessible, GTK_TYPE_CONTAINER_ACCESSIBLE,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_ACTION, surfaceActionInit))

Surface* surfaceOf(gpointer accessible) {
  // The widget is null once the accessible has outlived it. The wrapper lookup creates nothing, so
  // it also yields null when no C++ object is attached; callers must handle both.
  GtkWidget* widget = gtk_accessible_get_widget(GTK_ACCESSIBLE(accessible));
  if (widget == nullptr) return nullptr;
  return dynamic_cast<Surface*>(Glib::ObjectBase::_get_current_wrapper(G_OBJECT(widget)));
}

// Searches depth first and stops at the first visible label with text. The result points into that
// label's own storage, so it must not be freed and lasts only until the label changes. The list of
// children is freed, not the children.
const char* firstLabelText(GtkWidget* widget) {
  if (GTK_IS_LABEL(widget) && gtk_widget_get_visible(widget)) {
    const char* text = gtk_label_get_text(GTK_LABEL(widget));
    if (text != nullptr && *text != '\0') return text;
  }
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  const char* found = nullptr;
  for (GList* child = children; child != nullptr && found == nullptr; child = child->next) {
    found = firstLabelText(GTK_WIDGET(child->data));
  }
  g_list_free(children);
  return found;
}

// A name set explicitly wins, as AppRow does with its title. A tappable card without one is
// announced by its first label, and an inert surface keeps the parent's answer, which may be null.
const char* surfaceName(AtkObject* object) {
  auto* parent = ATK_OBJECT_CLASS(zelk_surface_accessible_parent_class);
  const char* name = parent->get_name != nullptr ? parent->get_name(object) : nullptr;
  if (name != nullptr && *name != '\0') return name;
  Surface* surface = surfaceOf(object);
  return surface != nullptr && surface->tappable() ? firstLabelText(GTK_WIDGET(surface->gobj()))
                                                   : name;
}

gint surfaceActionCount(AtkAction* action) {
  Surface* surface = surfaceOf(action);
  return surface != nullptr && surface->tappable() ? 1 : 0;
}

gboolean surfaceDoAction(AtkAction* action, gint index) {
  Surface* surface = surfaceOf(action);
  // Assistive tools call this directly, without the input handling that would skip an insensitive
  // or hidden surface, so those states are checked here.
  if (index != 0 || surface == nullptr || !surface->tappable() || !surface->is_sensitive() ||
      !surface->get_visible()) {
    return FALSE;
  }
  surface->tap();
  return TRUE;
}

const gchar* surfaceActionName(AtkAction* action, gint index) {
  return index == 0 && surfaceActionCount(action) == 1 ? "click" : nullptr;
}

void surfaceActionInit(AtkActionIface* iface) {
  iface->get_n_actions = surfaceActionCount;
  iface->do_action = surfaceDoAction;
  iface->get_name = surfaceActionName;
}

void zelk_surface_accessible_class_init(SurfaceAccessibleClass* klass) {
  ATK_OBJECT_CLASS(klass)->get_name = surfaceName;
}
void zelk_surface_accessible_init(SurfaceAccessible*) {}

const Glib::Class& surfaceClass() {
  static AccessibleWidgetClass<Gtk::EventBox, &zelk_surface_accessible_get_type> klass("ZelkSurface");
  return klass.init();
}

}  // namespace

// Splits on whitespace: "t-caption w-600" adds two classes and an empty string adds none. The
// pointer must not be null.
void addClasses(Gtk::Widget& widget, const char* classes) {
  std::istringstream words(classes);
  auto style = widget.get_style_context();
  for (std::string word; words >> word;) style->add_class(word);
}

Surface::Surface(const char* classes)
    : Gtk::EventBox(Glib::ConstructParams(surfaceClass())) {
  // Without a visible window the event box only receives input and draws on its parent's window,
  // so on_draw has to paint the background and border, and rounded corners leave the parent
  // showing.
  set_visible_window(false);
  addClasses(*this, classes);
}

void Surface::setOnTap(std::function<void()> onTap) {
  // Stored first, because tappable() below reads it.
  _onTap = std::move(onTap);
  set_can_focus(tappable());
  set_focus_on_click(false);
  auto style = get_style_context();
  if (tappable()) {
    style->add_class("tappable");
    get_accessible()->set_role(Atk::ROLE_PUSH_BUTTON);
  } else {
    style->remove_class("tappable");
    get_accessible()->set_role(Atk::ROLE_PANEL);
  }
}

void Surface::tap() {
  if (!_onTap) return;
  auto onTap = _onTap;  // the handler may replace itself
  onTap();
}

// Background and frame come first, then the children, then the ring, so that the ring lies on top.
bool Surface::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  auto style = get_style_context();
  const int w = get_allocated_width();
  const int h = get_allocated_height();
  style->render_background(cr, 0, 0, w, h);
  style->render_frame(cr, 0, 0, w, h);
  Gtk::EventBox::on_draw(cr);
  // A FocusRing around the surface draws the ring instead.
  if (tappable() && dynamic_cast<FocusRing*>(get_parent()) == nullptr) {
    // Inside the bounds: rows sit edge to edge in lists and scrolled views.
    int radius = 0;
    // Takes the radius that CSS resolves for the current state, so a card given a radius of 12
    // gets a ring based on 12.
    gtk_style_context_get(style->gobj(), gtk_style_context_get_state(style->gobj()),
                          "border-radius", &radius, nullptr);
    FocusRingPainter({.borderRadius = double(radius), .gap = 2, .thickness = 3, .inside = true})
        .draw(*this, cr);
  }
  return false;
}

bool Surface::on_button_press_event(GdkEventButton* event) {
  // A double click also sends a GDK_2BUTTON_PRESS event between the ordinary ones; accepting plain
  // presses only keeps it from counting as an extra press.
  if (!tappable() || event->button != 1 || event->type != GDK_BUTTON_PRESS) return false;
  _pressed = true;
  set_state_flags(Gtk::STATE_FLAG_ACTIVE, false);
  return true;
}

bool Surface::on_button_release_event(GdkEventButton* event) {
  if (!_pressed || event->button != 1) return false;
  _pressed = false;
  unset_state_flags(Gtk::STATE_FLAG_ACTIVE);
  // Releasing outside cancels the tap. The far edges are exclusive: at width 200, x = 199 counts
  // and x = 200 does not. If the handler was removed since the press, tap() does nothing.
  const bool inside = event->x >= 0 && event->y >= 0 && event->x < get_allocated_width() &&
                      event->y < get_allocated_height();
  if (inside) tap();
  return true;
}

bool Surface::on_key_press_event(GdkEventKey* event) {
  switch (event->keyval) {
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_space:
      // Returning false lets an inert surface pass the key on to its ancestors.
      if (!tappable()) return false;
      tap();
      return true;
    default:
      return Gtk::EventBox::on_key_press_event(event);
  }
}

}  // namespace zelk::ui
