#pragma once
// BroadcastStream<T> and its StreamController.
//
// The controller's owner adds events, errors and the final close. Each is
// delivered on a later turn of the loop (never inside add()) to the listeners
// subscribed at the moment it was added, in the order the events were added
// and the listeners subscribed; a listener that unsubscribes before the
// delivery is not called. Listening to a closed stream gets onDone on a later
// turn. An error event reaches a listener without onError as an uncaught
// error. listen() returns an RAII StreamHandle: destroying it (or reset())
// unsubscribes.
// Streams are cheap handles that share the controller's state.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "core/async/loop.hpp"
#include "core/async/task_scope.hpp"
#include "core/utils/errors.hpp"

namespace zelk {

template <class T>
class StreamController;

namespace detail {

template <class T>
struct StreamState {
  struct Listener {
    std::function<void(const T&)> onData;
    std::function<void(std::exception_ptr)> onError;
    std::function<void()> onDone;
  };
  std::map<uint64_t, Listener> listeners;
  uint64_t nextId = 1;
  bool closed = false;

  std::vector<uint64_t> snapshot() const {
    std::vector<uint64_t> ids;
    ids.reserve(listeners.size());
    for (const auto& entry : listeners) ids.push_back(entry.first);
    return ids;
  }

  // Calls `deliver(listener)` on a later turn for each listener of now.
  template <class Deliver>
  static void broadcast(const std::shared_ptr<StreamState>& state, std::vector<uint64_t> ids,
                        Deliver deliver) {
    if (ids.empty()) return;
    post([weak = std::weak_ptr<StreamState>(state), ids = std::move(ids),
          deliver = std::move(deliver)] {
      for (const uint64_t id : ids) {
        auto state = weak.lock();
        if (!state) return;
        auto it = state->listeners.find(id);
        if (it == state->listeners.end()) continue;
        Listener listener = it->second;  // it may unsubscribe itself
        deliver(listener);
      }
    }).detach();
  }
};

}  // namespace detail

template <class T>
class BroadcastStream {
 public:
  using State = detail::StreamState<T>;

  class [[nodiscard]] StreamHandle {
   public:
    StreamHandle() = default;
    StreamHandle(std::weak_ptr<State> state, uint64_t id) : _state(std::move(state)), _id(id) {}
    StreamHandle(StreamHandle&& other) noexcept
        : _state(std::move(other._state)), _id(std::exchange(other._id, 0)) {}
    StreamHandle& operator=(StreamHandle&& other) noexcept {
      if (this != &other) {
        reset();
        _state = std::move(other._state);
        _id = std::exchange(other._id, 0);
      }
      return *this;
    }
    StreamHandle(const StreamHandle&) = delete;
    StreamHandle& operator=(const StreamHandle&) = delete;
    ~StreamHandle() { reset(); }

    void reset() {
      if (auto state = _state.lock()) state->listeners.erase(_id);
      _state.reset();
      _id = 0;
    }
    bool active() const {
      auto state = _state.lock();
      return state && state->listeners.count(_id) != 0;
    }

   private:
    std::weak_ptr<State> _state;
    uint64_t _id = 0;
  };

  explicit BroadcastStream(std::shared_ptr<State> state) : _state(std::move(state)) {}

  StreamHandle listen(std::function<void(const T&)> onData,
                      std::function<void(std::exception_ptr)> onError = {},
                      std::function<void()> onDone = {}) const {
    const uint64_t id = _state->nextId++;
    _state->listeners.emplace(
        id, typename State::Listener{std::move(onData), std::move(onError), std::move(onDone)});
    if (_state->closed) {
      State::broadcast(_state, {id}, [](typename State::Listener& l) {
        if (l.onDone) l.onDone();
      });
    }
    return StreamHandle(_state, id);
  }

  // `co_await stream.next()`: the next event; an error event is rethrown, and
  // a close before any event throws StateError("No element").
  class NextAwaiter {
   public:
    explicit NextAwaiter(BroadcastStream stream) : _stream(std::move(stream)) {}
    bool await_ready() const noexcept { return false; }
    template <detail::ZelkPromise P>
    void await_suspend(std::coroutine_handle<P> handle) {
      _resumer.bind(handle);
      _subscription = _stream.listen(
          [this](const T& value) {
            _value.emplace(value);
            finish();
          },
          [this](std::exception_ptr error) {
            _error = error;
            finish();
          },
          [this] {
            _error = std::make_exception_ptr(StateError("No element"));
            finish();
          });
    }
    T await_resume() {
      if (_error) std::rethrow_exception(_error);
      return std::move(*_value);
    }

   private:
    void finish() {
      _subscription.reset();
      _resumer.resume();
    }
    BroadcastStream _stream;
    detail::Resumer _resumer;
    StreamHandle _subscription;
    std::optional<T> _value;
    std::exception_ptr _error;
  };
  NextAwaiter next() const { return NextAwaiter(*this); }

 private:
  std::shared_ptr<State> _state;
};

template <class T>
class StreamController {
 public:
  using State = detail::StreamState<T>;

  StreamController() : _state(std::make_shared<State>()) {}
  StreamController(const StreamController&) = delete;
  StreamController& operator=(const StreamController&) = delete;

  BroadcastStream<T> stream() const { return BroadcastStream<T>(_state); }
  bool hasListener() const { return !_state->listeners.empty(); }
  bool isClosed() const { return _state->closed; }

  void add(T event) {
    ensureOpen();
    State::broadcast(_state, _state->snapshot(),
                     [event = std::move(event)](typename State::Listener& l) {
                       if (l.onData) l.onData(event);
                     });
  }
  void addError(std::exception_ptr error) {
    ensureOpen();
    State::broadcast(_state, _state->snapshot(), [error](typename State::Listener& l) {
      if (!l.onError) return reportUncaughtError(error);
      l.onError(error);
    });
  }
  // Later events are refused; listeners get onDone. Closing twice does nothing.
  void close() {
    if (_state->closed) return;
    _state->closed = true;
    State::broadcast(_state, _state->snapshot(), [](typename State::Listener& l) {
      if (l.onDone) l.onDone();
    });
  }

 private:
  void ensureOpen() const {
    if (_state->closed) throw StateError("Cannot add new events after calling close");
  }
  std::shared_ptr<State> _state;
};

}  // namespace zelk
