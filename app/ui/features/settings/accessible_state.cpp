/*
 * Keeps the selected mark as data on the widget's accessible object and swaps one function pointer
 * in that object's class so the state set it hands out reflects the mark. setAccessibleSelected
 * installs the pointer and writes the mark, refStateSet reads it on each query, and
 * accessibleSelected asks through ATK, so it gets the same answer as a screen reader. The pointer
 * is shared by all objects of the class, so unmarked ones pass through refStateSet too.
 */
#include "ui/features/settings/accessible_state.hpp"

#include <atk/atk.h>
#include <gtk/gtk.h>

#include <map>

namespace zelk::ui {
namespace {

constexpr const char* kSelectedKey = "zelk-a11y-selected";
using RefStateSet = AtkStateSet* (*)(AtkObject*);

// The ref_state_set each wrapped accessible class had before.
std::map<GType, RefStateSet>& wrappedClasses() {
  static std::map<GType, RefStateSet> classes;
  return classes;
}

AtkStateSet* refStateSet(AtkObject* object) {
  AtkStateSet* set = nullptr;
  // A class created after its parent was wrapped inherits the wrapper: the
  // nearest wrapped ancestor has the original.
  for (GType type = G_OBJECT_TYPE(object); type != 0; type = g_type_parent(type)) {
    const auto found = wrappedClasses().find(type);
    if (found != wrappedClasses().end()) {
      set = found->second(object);
      break;
    }
  }
  if (set == nullptr) set = atk_state_set_new();
  if (g_object_get_data(G_OBJECT(object), kSelectedKey) != nullptr) {
    atk_state_set_add_state(set, ATK_STATE_SELECTED);
  }
  return set;
}

}  // namespace

void setAccessibleSelected(Gtk::Widget& widget, bool selected) {
  AtkObject* object = gtk_widget_get_accessible(widget.gobj());
  if (object == nullptr) return;
  AtkObjectClass* klass = ATK_OBJECT_GET_CLASS(object);
  // This also skips a subclass that inherited the wrapper. Recording refStateSet as its own
  // original would make refStateSet call itself without end.
  if (klass->ref_state_set != refStateSet) {
    wrappedClasses()[G_OBJECT_TYPE(object)] = klass->ref_state_set;
    klass->ref_state_set = refStateSet;
  }
  const bool was = g_object_get_data(G_OBJECT(object), kSelectedKey) != nullptr;
  g_object_set_data(G_OBJECT(object), kSelectedKey, selected ? GINT_TO_POINTER(1) : nullptr);
  // Notifies only on a real change, so marking the same row again announces nothing.
  if (was != selected) atk_object_notify_state_change(object, ATK_STATE_SELECTED, selected);
}

bool accessibleSelected(Gtk::Widget& widget) {
  AtkObject* object = gtk_widget_get_accessible(widget.gobj());
  if (object == nullptr) return false;
  AtkStateSet* set = atk_object_ref_state_set(object);
  const bool selected = atk_state_set_contains_state(set, ATK_STATE_SELECTED);
  // ATK hands the caller its own reference to the set, which has to be released here.
  g_object_unref(set);
  return selected;
}

}  // namespace zelk::ui
