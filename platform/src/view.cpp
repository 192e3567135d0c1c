/*
 * A GTK widget that loads the application module and shows the root widget it delivers. Realising
 * the view schedules the module's start; the entry gets a host object, through which it finds
 * plug-ins and hands over its root, and the root in turn schedules the first-frame signal. That
 * signal fires at most once, also after a failed start, so that whoever waits for it can show the
 * window. The two idle sources carry a bare pointer to the view, and dispose removes them.
 */
#include "platform/view.h"

#include <gmodule.h>

#include <exception>
#include <string>

#include "platform/module_host.hpp"
#include "plugin_registry_private.hpp"

namespace {

class ViewHost;

}  // namespace

struct _ZelkView {
  GtkBin parent_instance;
  // Set by zelk_view_new once the object exists, so still null while zelk_view_init runs.
  ZelkProject* project;
  ZelkPluginRegistry* registry;
  GdkRGBA background;
  ViewHost* host;
  // This and the next field are ids of waiting idle sources, 0 for none. Each callback clears its
  // own, since a source that has ended must not be removed again.
  guint start_source;
  guint first_frame_source;
  // Never set back, so a view that is unrealised and realised again does not start its module
  // twice.
  gboolean module_started;
  gboolean first_frame;
  gboolean focus_pending;
};

G_DEFINE_TYPE(ZelkView, zelk_view, GTK_TYPE_BIN)

enum { SIGNAL_FIRST_FRAME, LAST_SIGNAL };
static guint view_signals[LAST_SIGNAL];

static void schedule_first_frame(ZelkView* self);

namespace {

class ViewHost final : public zelk::platform::ModuleHost {
 public:
  explicit ViewHost(ZelkView* view) : _view(view) {}

  std::string assetPath(std::string_view key) const override {
    // The key is copied to a string because a string_view need not end in a null character. The
    // key img/a.png gives that path below the assets folder.
    g_autofree gchar* path = g_build_filename(zelk_project_get_assets_path(_view->project),
                                              std::string(key).c_str(), nullptr);
    return path;
  }

  void setRoot(GtkWidget* root) override {
    g_return_if_fail(GTK_IS_WIDGET(root));
    GtkWidget* old = gtk_bin_get_child(GTK_BIN(_view));
    // Taking out the same widget could drop its last reference before it is added again.
    if (old == root) return;
    // A GtkBin holds one child, so the old root leaves before the new one enters.
    if (old != nullptr) gtk_container_remove(GTK_CONTAINER(_view), old);
    gtk_container_add(GTK_CONTAINER(_view), root);
    gtk_widget_show(root);
    // Makes up for a focus request that came before there was a root to receive it.
    if (_view->focus_pending) {
      _view->focus_pending = FALSE;
      gtk_widget_child_focus(root, GTK_DIR_TAB_FORWARD);
    }
    schedule_first_frame(_view);
  }

 protected:
  zelk::platform::Plugin* findPlugin(std::string_view name) const override {
    return zelk::platform::findPlugin(_view->registry, name);
  }

 private:
  // Not a reference: the view owns this host, and a reference back would keep both alive for good.
  ZelkView* _view;
};

}  // namespace

static void emit_first_frame(ZelkView* self) {
  if (self->first_frame) return;
  // Set before the signal, so that a handler already sees the frame as done and a nested call ends
  // at the check above.
  self->first_frame = TRUE;
  g_signal_emit(self, view_signals[SIGNAL_FIRST_FRAME], 0);
}

// A hidden window gets no frames from the frame clock, so the module's first
// frame is taken on the turn after it handed over its root: the root is
// measured (styles resolved, text shaped) and the window can map with it.
static gboolean first_frame_cb(gpointer data) {
  ZelkView* self = ZELK_VIEW(data);
  self->first_frame_source = 0;
  if (GtkWidget* root = gtk_bin_get_child(GTK_BIN(self))) {
    GtkRequisition minimum;
    gtk_widget_get_preferred_size(root, &minimum, nullptr);
  }
  emit_first_frame(self);
  return G_SOURCE_REMOVE;
}

static void schedule_first_frame(ZelkView* self) {
  // A second root, or one replaced before the idle has run, adds no further source.
  if (self->first_frame || self->first_frame_source != 0) return;
  self->first_frame_source = g_idle_add_full(G_PRIORITY_DEFAULT, first_frame_cb, self, nullptr);
}

// A view whose module cannot run still shows its window, so that the user
// sees something went wrong instead of a process without a window.
static void fail_module(ZelkView* self, const char* what, const char* detail) {
  g_critical("Cannot start the application module %s: %s: %s",
             zelk_project_get_module_path(self->project), what, detail);
  // If the entry had set a root before it threw, a frame source is still waiting; it will then
  // find the flag set and emit nothing.
  emit_first_frame(self);
}

static gboolean start_module_cb(gpointer data) {
  ZelkView* self = ZELK_VIEW(data);
  self->start_source = 0;
  const gchar* path = zelk_project_get_module_path(self->project);
  // Yields the already loaded module if the prepare step opened the same path before.
  GModule* module = g_module_open(path, G_MODULE_BIND_LOCAL);
  if (module == nullptr) {
    fail_module(self, "load", g_module_error());
    return G_SOURCE_REMOVE;
  }
  // The module registers types and keeps static state: it stays loaded.
  g_module_make_resident(module);
  gpointer symbol = nullptr;
  // A symbol that is found but null cannot be called and counts as missing.
  if (!g_module_symbol(module, zelk::platform::kModuleEntrySymbol, &symbol) || symbol == nullptr) {
    fail_module(self, "entry", g_module_error());
    return G_SOURCE_REMOVE;
  }
  auto entry = reinterpret_cast<zelk::platform::ModuleEntry>(symbol);
  // The caller is GLib's main loop, which is C code, so no exception may leave this function.
  try {
    entry(self->host, zelk_project_get_entry_arguments(self->project));
  } catch (const std::exception& e) {
    fail_module(self, "entry failed", e.what());
  } catch (...) {
    fail_module(self, "entry failed", "unknown exception");
  }
  return G_SOURCE_REMOVE;
}

static void zelk_view_realize(GtkWidget* widget) {
  ZelkView* self = ZELK_VIEW(widget);
  // The parent class runs first so that the widget is realised before anything else happens.
  GTK_WIDGET_CLASS(zelk_view_parent_class)->realize(widget);
  if (self->module_started) return;
  self->module_started = TRUE;
  // The entry runs on the next turn so that the plug-ins registered right
  // after realisation are there when it asks for them.
  self->start_source = g_idle_add_full(G_PRIORITY_DEFAULT, start_module_cb, self, nullptr);
}

static gboolean zelk_view_draw(GtkWidget* widget, cairo_t* cr) {
  ZelkView* self = ZELK_VIEW(widget);
  gdk_cairo_set_source_rgba(cr, &self->background);
  // The background goes down first and the parent class then draws the root over it.
  cairo_paint(cr);
  return GTK_WIDGET_CLASS(zelk_view_parent_class)->draw(widget, cr);
}

static void zelk_view_size_allocate(GtkWidget* widget, GtkAllocation* allocation) {
  gtk_widget_set_allocation(widget, allocation);
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget));
  // The child gets the allocation unchanged: a view without its own window shares its parent's
  // coordinates, so an offset of 0, 40 holds for the child as well.
  if (child != nullptr && gtk_widget_get_visible(child))
    gtk_widget_size_allocate(child, allocation);
}

static void zelk_view_grab_focus(GtkWidget* widget) {
  ZelkView* self = ZELK_VIEW(widget);
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget));
  if (child == nullptr) {
    // The module delivers its root later than the window may ask for focus; setRoot picks the
    // request up.
    self->focus_pending = TRUE;
    return;
  }
  gtk_widget_child_focus(child, GTK_DIR_TAB_FORWARD);
}

static void zelk_view_dispose(GObject* object) {
  ZelkView* self = ZELK_VIEW(object);
  // Dispose can run more than once; the ids are zeroed as the sources go, so a second run finds
  // nothing to remove.
  g_clear_handle_id(&self->start_source, g_source_remove);
  g_clear_handle_id(&self->first_frame_source, g_source_remove);
  G_OBJECT_CLASS(zelk_view_parent_class)->dispose(object);
}

static void zelk_view_finalize(GObject* object) {
  ZelkView* self = ZELK_VIEW(object);
  // Freed here and not in dispose, so that the module's widgets can still reach the host while the
  // child is being destroyed.
  delete self->host;
  g_clear_object(&self->registry);
  g_clear_object(&self->project);
  G_OBJECT_CLASS(zelk_view_parent_class)->finalize(object);
}

static void zelk_view_class_init(ZelkViewClass* klass) {
  G_OBJECT_CLASS(klass)->dispose = zelk_view_dispose;
  G_OBJECT_CLASS(klass)->finalize = zelk_view_finalize;
  GtkWidgetClass* widget_class = GTK_WIDGET_CLASS(klass);
  widget_class->realize = zelk_view_realize;
  widget_class->draw = zelk_view_draw;
  widget_class->size_allocate = zelk_view_size_allocate;
  widget_class->grab_focus = zelk_view_grab_focus;
  view_signals[SIGNAL_FIRST_FRAME] =
      g_signal_new("first-frame", zelk_view_get_type(), G_SIGNAL_RUN_LAST, 0, nullptr, nullptr,
                   nullptr, G_TYPE_NONE, 0);
}

static void zelk_view_init(ZelkView* self) {
  // Lets the default realize take over the parent's window, on which drawing and allocation here
  // rely.
  gtk_widget_set_has_window(GTK_WIDGET(self), FALSE);
  gtk_widget_set_can_focus(GTK_WIDGET(self), TRUE);
  self->background = GdkRGBA{0, 0, 0, 1};
  self->registry = zelk_plugin_registry_new(self);
  self->host = new ViewHost(self);
}

ZelkView* zelk_view_new(ZelkProject* project) {
  g_return_val_if_fail(ZELK_IS_PROJECT(project), nullptr);
  auto* self = ZELK_VIEW(g_object_new(zelk_view_get_type(), nullptr));
  // The view keeps its own reference, released in finalize, so the caller may drop the project.
  self->project = ZELK_PROJECT(g_object_ref(project));
  return self;
}

void zelk_view_set_background_color(ZelkView* self, const GdkRGBA* color) {
  g_return_if_fail(ZELK_IS_VIEW(self));
  g_return_if_fail(color != nullptr);
  self->background = *color;
  gtk_widget_queue_draw(GTK_WIDGET(self));
}

ZelkPluginRegistry* zelk_view_get_registry(ZelkView* self) {
  g_return_val_if_fail(ZELK_IS_VIEW(self), nullptr);
  return self->registry;
}

ZelkProject* zelk_view_get_project(ZelkView* self) {
  g_return_val_if_fail(ZELK_IS_VIEW(self), nullptr);
  return self->project;
}

// For callers that connect late: the signal is not repeated.
gboolean zelk_view_has_first_frame(ZelkView* self) {
  g_return_val_if_fail(ZELK_IS_VIEW(self), FALSE);
  return self->first_frame;
}
