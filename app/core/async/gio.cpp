/*
 * Turns GLib errors into exceptions, reads a stream piece by piece through GioCall, and ties a
 * private GCancellable to an outside one.
 */
#include "core/async/gio.hpp"

namespace zelk {

void throwGError(GError* error) {
  // The message is copied first, because the next line frees the GError that holds it.
  const IoError copy(error);
  g_error_free(error);
  throw copy;
}

Task<std::string> readBytes(GInputStream* stream, size_t maxSize, GCancellable* follow) {
  GBytesPtr bytes = co_await GioCall<GBytesPtr>(
      [stream, maxSize](GCancellable* cancel, GAsyncReadyCallback ready, gpointer data) {
        g_input_stream_read_bytes_async(stream, maxSize, G_PRIORITY_DEFAULT, cancel, ready, data);
      },
      [](GObject* source, GAsyncResult* result, GError** error) {
        return GBytesPtr(g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, error));
      },
      follow);
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
  co_return std::string(data ? data : "", size);
}

Cancellation::Cancellation(GCancellable* follow) : _own(g_cancellable_new()) {
  if (!follow) return;
  _follow = G_CANCELLABLE(g_object_ref(follow));
  // If `follow` is already cancelled, GLib runs the callback at once, so `_own` starts out
  // cancelled.
  _handler = g_cancellable_connect(_follow, G_CALLBACK(+[](GCancellable*, gpointer own) {
                                     g_cancellable_cancel(G_CANCELLABLE(own));
                                   }),
                                   _own, nullptr);
}

Cancellation::~Cancellation() {
  if (_follow) {
    // Disconnecting waits for a handler still running on another thread, so none can touch `_own`
    // after its release.
    g_cancellable_disconnect(_follow, _handler);
    g_object_unref(_follow);
  }
  g_object_unref(_own);
}

}  // namespace zelk
