#include "core/async/gio.hpp"

namespace zelk {

void throwGError(GError* error) {
  const IoError copy(error);
  g_error_free(error);
  throw copy;
}

Cancellation::Cancellation(GCancellable* follow) : _own(g_cancellable_new()) {
  if (!follow) return;
  _follow = G_CANCELLABLE(g_object_ref(follow));
  _handler = g_cancellable_connect(_follow, G_CALLBACK(+[](GCancellable*, gpointer own) {
                                     g_cancellable_cancel(G_CANCELLABLE(own));
                                   }),
                                   _own, nullptr);
}

Cancellation::~Cancellation() {
  if (_follow) {
    g_cancellable_disconnect(_follow, _handler);
    g_object_unref(_follow);
  }
  g_object_unref(_own);
}

}  // namespace zelk
