/*
 * Wraps a GTK toggle button so that its owner, not the click, decides whether it is selected.
 * setSelected() changes the look and the active state quietly, while a user's toggle is undone and
 * passed on as a tap. A custom accessible type derives the selected state from the active state,
 * and a focus ring is painted over the button.
 */
#include "ui/features/shell/nav_button.hpp"

#include <gtk/gtk-a11y.h>
#include <gtkmm/box.h>
#include <gtkmm/private/togglebutton_p.h>

#include "ui/components/accessible_widget.hpp"
#include "ui/components/cards.hpp"
#include "ui/components/surface.hpp"
#include "ui/theme/focus_ring.hpp"

namespace zelk::ui {
namespace {

// The toggle button's accessible, which also reports "selected" while the
// button is active: screen readers announce a tab or entry as selected.
using NavAccessible = GtkToggleButtonAccessible;
using NavAccessibleClass = GtkToggleButtonAccessibleClass;
// Defines the get_type function and the parent class pointer used below, and expects the
// class_init and init functions under exactly this prefix.
G_DEFINE_TYPE(NavAccessible, zelk_nav_accessible, GTK_TYPE_TOGGLE_BUTTON_ACCESSIBLE)

AtkStateSet* navRefStateSet(AtkObject* object) {
  // The parent returns a set with a reference that passes on to our caller, so it must not be
  // released here.
  AtkStateSet* states =
      ATK_OBJECT_CLASS(zelk_nav_accessible_parent_class)->ref_state_set(object);
  // An accessible can outlive its widget; the widget is null then, and the parent's states are
  // returned unchanged.
  GtkWidget* widget = gtk_accessible_get_widget(GTK_ACCESSIBLE(object));
  if (widget != nullptr) {
    atk_state_set_add_state(states, ATK_STATE_SELECTABLE);
    if (gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(widget))) {
      atk_state_set_add_state(states, ATK_STATE_SELECTED);
    }
  }
  return states;
}

void zelk_nav_accessible_class_init(NavAccessibleClass* klass) {
  ATK_OBJECT_CLASS(klass)->ref_state_set = navRefStateSet;
}
void zelk_nav_accessible_init(NavAccessible*) {}

FocusRingPainter ringPainter(Gtk::Widget& widget) {
  int radius = 0;
  GtkStyleContext* style = gtk_widget_get_style_context(widget.gobj());
  // Read from the style on each draw and allocation, so the ring follows the corners the current
  // CSS gives the button.
  gtk_style_context_get(style, gtk_style_context_get_state(style), "border-radius", &radius,
                        nullptr);
  return FocusRingPainter({.borderRadius = double(radius), .gap = 2, .thickness = 3});
}

const Glib::Class& navButtonClass() {
  // The static keeps one class for all buttons, set up at first use. The constructor passes it to
  // GTK so that the object is created with the accessible type above.
  static AccessibleWidgetClass<Gtk::ToggleButton, &zelk_nav_accessible_get_type> klass(
      "ZelkNavButton");
  return klass.init();
}

}  // namespace

NavButton::NavButton(IconRole icon, const std::string& label, Layout layout,
                     std::function<void()> onTap)
    : Gtk::ToggleButton(Glib::ConstructParams(navButtonClass())), _onTap(std::move(onTap)) {
  const bool tab = layout == Layout::tab;
  addClasses(*this, tab ? "nav-button nav-tab" : "nav-button nav-entry");
  set_relief(Gtk::RELIEF_NONE);
  // A pointer click leaves the keyboard focus where it was.
  set_focus_on_click(false);
  auto* box = Gtk::make_managed<Gtk::Box>(tab ? Gtk::ORIENTATION_VERTICAL : Gtk::ORIENTATION_HORIZONTAL,
                                          tab ? 2 : 12);
  auto* image = Gtk::make_managed<AppIcon>(icon, 22);
  auto* text = makeLabel(label, tab ? "t-label" : "t-body");
  text->set_xalign(tab ? 0.5f : 0.0f);
  text->set_ellipsize(Pango::ELLIPSIZE_END);
  box->pack_start(*image, Gtk::PACK_SHRINK);
  box->pack_start(*text, tab ? Gtk::PACK_SHRINK : Gtk::PACK_EXPAND_WIDGET);
  if (tab) box->set_halign(Gtk::ALIGN_CENTER);
  add(*box);
  get_accessible()->set_name(label);
  get_accessible()->set_role(tab ? Atk::ROLE_PAGE_TAB : Atk::ROLE_PUSH_BUTTON);
  setSelected(false);
}

void NavButton::setSelected(bool selected) {
  _selected = selected;
  if (selected) {
    get_style_context()->add_class("nav-selected");
  } else {
    get_style_context()->remove_class("nav-selected");
  }
  // set_active() emits "toggled" when the value changes. The flag makes on_toggled() return early,
  // so a change made by the shell is not taken for a tap.
  _syncing = true;
  set_active(selected);
  _syncing = false;
}

bool NavButton::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  Gtk::ToggleButton::on_draw(cr);
  // Drawn after the button itself, so that the ring lies on top.
  ringPainter(*this).draw(*this, cr);
  return false;
}

void NavButton::on_size_allocate(Gtk::Allocation& allocation) {
  Gtk::ToggleButton::on_size_allocate(allocation);
  ringPainter(*this).allocate(*this);
}

// Clicking an unselected button makes GTK activate it; the code sets it back to inactive, then
// calls _onTap, and the shell may answer with setSelected(true). Clicking the selected one
// restores it to active and still calls _onTap, which is how a second tap on Settings reaches the
// shell.
void NavButton::on_toggled() {
  Gtk::ToggleButton::on_toggled();
  if (_syncing) return;
  // The shell decides what is selected; put the look back until it does.
  _syncing = true;
  set_active(_selected);
  _syncing = false;
  if (_onTap) _onTap();
}

}  // namespace zelk::ui
