#pragma once
// A widget class of our own over a gtkmm widget class, so that its widgets
// get an ATK object of our own type without touching every other widget of
// the parent class. A widget passes `Glib::ConstructParams(klass.init())` to
// its gtkmm base's protected constructor:
//
//   #include <gtkmm/private/eventbox_p.h>  // the gtkmm class init
//   AccessibleWidgetClass<Gtk::EventBox, &my_accessible_get_type> klass("ZelkThing");
//   Thing::Thing() : Gtk::EventBox(Glib::ConstructParams(klass.init())) {}
//
// Like glibmm's own custom types, the type derives from the GTK class and
// runs the gtkmm class init, so the C++ virtual overrides (on_draw,
// on_key_press_event...) keep working. A subclass that names a custom type
// of its own (Glib::ObjectBase("Name")) still gets the ATK type: glibmm runs
// this class init for the type it clones.
#include <glibmm/class.h>
#include <gtk/gtk.h>

namespace zelk::ui {

template <class GtkmmWidget, GType (*Accessible)()>
class AccessibleWidgetClass : public Glib::Class {
 public:
  explicit AccessibleWidgetClass(const char* name) : _name(name) {
    gtype_ = 0;
    class_init_func_ = &classInit;
  }

  const Glib::Class& init() {
    if (gtype_ == 0) {
      const GType parent = GtkmmWidget::get_base_type();
      GTypeQuery query{};
      g_type_query(parent, &query);
      const GTypeInfo info{static_cast<guint16>(query.class_size), nullptr, nullptr, &classInit,
                           nullptr, nullptr, static_cast<guint16>(query.instance_size), 0,
                           nullptr, nullptr};
      gtype_ = g_type_register_static(parent, _name, &info, GTypeFlags(0));
    }
    return *this;
  }

 private:
  static void classInit(void* klass, void* data) {
    GtkmmWidget::CppClassType::class_init_function(klass, data);
    gtk_widget_class_set_accessible_type(GTK_WIDGET_CLASS(klass), Accessible());
  }

  const char* _name;
};

}  // namespace zelk::ui
