#pragma once
// A result that many parties await: Completer<T> completes it once,
// SharedResult<T> is the awaitable side (cheap to copy; copies share).
//
// Every waiter is resumed on a later turn of the loop, also when the result
// was already there; it gets a copy of the value, or the exception rethrown.
// A waiter whose frame is destroyed is simply forgotten. Completing twice is
// a programming error (StateError).
#include <list>
#include <memory>
#include <optional>

#include "core/async/loop.hpp"
#include "core/async/task_scope.hpp"
#include "core/utils/errors.hpp"

namespace zelk {

template <class T>
class SharedResult;

namespace detail {

template <class T>
struct SharedState {
  using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
  struct Waiter {
    Resumer resumer;
    PostHandle post;
  };
  std::optional<Value> value;
  std::exception_ptr error;
  std::list<Waiter*> waiters;

  bool done() const { return value.has_value() || error; }
  void wake(Waiter* waiter) {
    waiter->post = zelk::post([waiter] { waiter->resumer.resume(); });
  }
  void finish() {
    for (Waiter* waiter : std::exchange(waiters, {})) wake(waiter);
  }
};

}  // namespace detail

template <class T>
class SharedResult {
 public:
  using State = detail::SharedState<T>;

  // Runs `producer` in `scope` at once; its value or error becomes the result.
  // When the scope closes first, the result never completes.
  SharedResult(TaskScope& scope, Task<T> producer) : _state(std::make_shared<State>()) {
    scope.spawn(produce(_state, std::move(producer)));
  }
  explicit SharedResult(std::shared_ptr<State> state) : _state(std::move(state)) {}

  bool isDone() const { return _state->done(); }

  class Awaiter {
   public:
    explicit Awaiter(std::shared_ptr<State> state) : _state(std::move(state)) {}
    Awaiter(const Awaiter&) = delete;
    Awaiter& operator=(const Awaiter&) = delete;
    ~Awaiter() { _state->waiters.remove(&_waiter); }
    bool await_ready() const noexcept { return false; }
    template <detail::ZelkPromise P>
    void await_suspend(std::coroutine_handle<P> handle) {
      _waiter.resumer.bind(handle);
      if (_state->done()) {
        _state->wake(&_waiter);
      } else {
        _state->waiters.push_back(&_waiter);
      }
    }
    T await_resume() const {
      if (_state->error) std::rethrow_exception(_state->error);
      if constexpr (!std::is_void_v<T>) return *_state->value;
    }

   private:
    std::shared_ptr<State> _state;
    typename State::Waiter _waiter;
  };
  Awaiter operator co_await() const { return Awaiter(_state); }

 private:
  static Task<void> produce(std::shared_ptr<State> state, Task<T> producer) {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(producer);
        state->value.emplace();
      } else {
        state->value.emplace(co_await std::move(producer));
      }
    } catch (...) {
      state->error = std::current_exception();
    }
    state->finish();
  }

  std::shared_ptr<State> _state;
};

// The completing side of a SharedResult, for results that come from callbacks.
template <class T>
class Completer {
 public:
  Completer() : _state(std::make_shared<typename SharedResult<T>::State>()) {}

  SharedResult<T> result() const { return SharedResult<T>(_state); }
  bool isDone() const { return _state->done(); }

  template <class... Args>
  void complete(Args&&... args) {
    ensureOpen();
    _state->value.emplace(std::forward<Args>(args)...);
    _state->finish();
  }
  void fail(std::exception_ptr error) {
    ensureOpen();
    _state->error = error;
    _state->finish();
  }

 private:
  void ensureOpen() const {
    if (_state->done()) throw StateError("Future already completed");
  }
  std::shared_ptr<typename SharedResult<T>::State> _state;
};

}  // namespace zelk
