#pragma once
// Awaiting GIO's asynchronous calls, and the small ownership helpers for
// GObjects and GErrors that every adapter needs.
//
// GioCall starts a `*_async` call when awaited and finishes it in the ready
// callback, which GIO always runs on a later turn of the loop. The awaiter owns
// its GCancellable: when its frame is destroyed first, it cancels the call and
// the late callback only finishes and frees the result. An optional external
// GCancellable is followed (cancelling it cancels the call). A GError becomes
// IoError; a call cancelled from outside ends in IoError with cancelled().
#include <gio/gio.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/async/scheduler.hpp"

namespace zelk {

// A GError as an exception. Text form: the GError's message.
class IoError : public std::runtime_error {
 public:
  explicit IoError(const GError* error)
      : std::runtime_error(error->message), _domain(error->domain), _code(error->code) {}
  IoError(GQuark domain, int code, const std::string& message)
      : std::runtime_error(message), _domain(domain), _code(code) {}
  GQuark domain() const { return _domain; }
  int code() const { return _code; }
  bool cancelled() const { return _domain == G_IO_ERROR && _code == G_IO_ERROR_CANCELLED; }

 private:
  GQuark _domain;
  int _code;
};

// Throws IoError for `error` and frees it.
[[noreturn]] void throwGError(GError* error);

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

template <class T>
GObjectPtr<T> adoptRef(T* object) {
  return GObjectPtr<T>(object);
}
template <class T>
GObjectPtr<T> takeRef(T* object) {
  return GObjectPtr<T>(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

struct GBytesUnref {
  void operator()(GBytes* bytes) const {
    if (bytes) g_bytes_unref(bytes);
  }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;

// Awaits g_input_stream_read_bytes_async: the next piece of at most
// `maxSize` bytes, "" at the end of the stream.
Task<std::string> readBytes(GInputStream* stream, size_t maxSize, GCancellable* follow = nullptr);

// A GCancellable of our own that also follows an outside one.
class Cancellation {
 public:
  explicit Cancellation(GCancellable* follow = nullptr);
  ~Cancellation();
  Cancellation(const Cancellation&) = delete;
  Cancellation& operator=(const Cancellation&) = delete;
  GCancellable* get() const { return _own; }
  void cancel() { g_cancellable_cancel(_own); }

 private:
  GCancellable* _own;
  GCancellable* _follow = nullptr;
  gulong _handler = 0;
};

template <class R>
class GioCall {
 public:
  using Start = std::function<void(GCancellable*, GAsyncReadyCallback, gpointer)>;
  using Finish = std::function<R(GObject*, GAsyncResult*, GError**)>;

  GioCall(Start start, Finish finish, GCancellable* follow = nullptr)
      : _start(std::move(start)), _finish(std::move(finish)), _cancellation(follow) {}
  GioCall(const GioCall&) = delete;
  GioCall& operator=(const GioCall&) = delete;
  ~GioCall() {
    if (_link) {
      _link->owner = nullptr;  // the callback will only clean up
      _cancellation.cancel();
    }
  }

  bool await_ready() const noexcept { return false; }
  template <detail::ZelkPromise P>
  void await_suspend(std::coroutine_handle<P> handle) {
    _resumer.bind(handle);
    _io.emplace();
    _link = new Link{this, _finish};
    _start(_cancellation.get(), &GioCall::ready, _link);
  }
  R await_resume() {
    if (_error) throwGError(std::exchange(_error, nullptr));
    return std::move(*_result);
  }

 private:
  struct Link {
    GioCall* owner;
    Finish finish;
  };

  static void ready(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Link> link(static_cast<Link*>(data));
    GioCall* self = link->owner;
    if (!self) {
      GError* error = nullptr;
      (void)link->finish(source, result, &error);  // frees what the call made
      g_clear_error(&error);
      return;
    }
    self->_link = nullptr;
    self->_result.emplace(link->finish(source, result, &self->_error));
    self->_io.reset();
    self->_resumer.resume();
  }

  Start _start;
  Finish _finish;
  Cancellation _cancellation;
  detail::Resumer _resumer;
  std::optional<PendingIo> _io;
  Link* _link = nullptr;
  std::optional<R> _result;
  GError* _error = nullptr;
};

}  // namespace zelk
