#pragma once
// Task<T>: the coroutine type of every asynchronous operation.
//
// A Task is lazy and owns its coroutine frame. `co_await task` starts it at
// once (its code up to the first suspension runs inside the co_await) and
// yields its value or rethrows its exception; a Task never awaited is
// destroyed unstarted. Work that nobody awaits is spawned into a TaskScope
// (task_scope.hpp), which owns the chain of frames until it completes or the
// scope closes.
//
// Every running chain of frames belongs to one Root (kept by the scope). A
// suspended chain is cancelled by destroying its outermost frame: each frame
// destroys the Task it awaits, down to the awaiter that registered a GSource
// or a GCancellable, and that awaiter's destructor removes it. So a
// destroyed coroutine is never resumed.
//
// Two traps of GCC 12 (our compiler): a braced aggregate temporary written as
// an argument inside a co_await expression (`co_await f(Options{...})`) is
// destroyed twice, and a braced std::initializer_list there does not compile.
// Name such a value first and move it in. Coroutine lambdas handed to code
// that does not own them are a trap of their own: write named coroutines and
// take their parameters by value.
#include <concepts>
#include <coroutine>
#include <exception>
#include <type_traits>
#include <utility>
#include <variant>

namespace zelk {

class TaskScope;

namespace detail {

// One spawned chain of frames. Reference-counted: its scope holds one
// reference and every resume in progress holds another, so closing a scope
// from inside one of its own coroutines is safe (the frames are destroyed as
// soon as that coroutine suspends).
struct Root {
  int refs = 0;
  int running = 0;
  bool cancelled = false;
  bool finished = false;
  std::coroutine_handle<> driver;
  TaskScope* scope = nullptr;
};

void retain(Root* root);
void release(Root* root);
// Resumes `handle` (a frame of `root`), then destroys the chain if it has
// finished or was cancelled meanwhile.
void resumeIn(Root* root, std::coroutine_handle<> handle);

struct PromiseBase {
  Root* root = nullptr;
  std::coroutine_handle<> continuation;
  // Set while the awaiting frame starts this one. A task that completes
  // before it first suspends returns to the awaiter's await_suspend instead of
  // resuming the awaiter from inside its own frame: loops of synchronous awaits
  // then run in constant stack even where the compiler does not turn
  // symmetric transfer into a tail call (GCC at -O0).
  bool startingInline = false;
  bool completedInline = false;
};

template <class P>
concept ZelkPromise = std::derived_from<P, PromiseBase>;

// What a leaf awaiter keeps to resume its coroutine later from a loop
// callback. resume() may destroy the awaiter (its frame may end): call it last.
class Resumer {
 public:
  template <ZelkPromise P>
  void bind(std::coroutine_handle<P> handle) {
    _root = handle.promise().root;
    _handle = handle;
  }
  void resume() const { resumeIn(_root, _handle); }
  bool bound() const { return static_cast<bool>(_handle); }

 private:
  Root* _root = nullptr;
  std::coroutine_handle<> _handle;
};

struct FinalAwaiter {
  bool await_ready() const noexcept { return false; }
  template <class P>
  std::coroutine_handle<> await_suspend(std::coroutine_handle<P> self) noexcept {
    auto& promise = self.promise();
    if (promise.startingInline) {
      promise.completedInline = true;
      return std::noop_coroutine();
    }
    return promise.continuation ? promise.continuation : std::noop_coroutine();
  }
  void await_resume() const noexcept {}
};

template <class T>
struct ValuePromise : PromiseBase {
  std::variant<std::monostate, T, std::exception_ptr> result;
  template <class U>
  requires std::convertible_to<U&&, T>
  void return_value(U&& value) { result.template emplace<1>(std::forward<U>(value)); }
  void unhandled_exception() noexcept { result.template emplace<2>(std::current_exception()); }
  T take() {
    if (result.index() == 2) std::rethrow_exception(std::get<2>(result));
    return std::move(std::get<1>(result));
  }
};

struct VoidPromise : PromiseBase {
  std::exception_ptr error;
  void return_void() noexcept {}
  void unhandled_exception() noexcept { error = std::current_exception(); }
  void take() {
    if (error) std::rethrow_exception(error);
  }
};

}  // namespace detail

template <class T = void>
class [[nodiscard]] Task {
 public:
  struct promise_type
      : std::conditional_t<std::is_void_v<T>, detail::VoidPromise, detail::ValuePromise<T>> {
    Task get_return_object() noexcept {
      return Task(std::coroutine_handle<promise_type>::from_promise(*this));
    }
    std::suspend_always initial_suspend() noexcept { return {}; }
    detail::FinalAwaiter final_suspend() noexcept { return {}; }
  };
  using Handle = std::coroutine_handle<promise_type>;

  Task() = default;
  explicit Task(Handle handle) : _handle(handle) {}
  Task(Task&& other) noexcept : _handle(std::exchange(other._handle, {})) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      if (_handle) _handle.destroy();
      _handle = std::exchange(other._handle, {});
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() {
    if (_handle) _handle.destroy();
  }

  bool valid() const { return static_cast<bool>(_handle); }

  struct Awaiter {
    Handle handle;
    bool await_ready() const noexcept { return false; }
    template <detail::ZelkPromise P>
    bool await_suspend(std::coroutine_handle<P> parent) noexcept {
      auto& promise = handle.promise();
      promise.root = parent.promise().root;
      promise.continuation = parent;
      promise.startingInline = true;
      handle.resume();
      promise.startingInline = false;
      return !promise.completedInline;  // false: go on at once
    }
    T await_resume() { return handle.promise().take(); }
  };
  Awaiter operator co_await() && noexcept { return Awaiter{_handle}; }
  Awaiter operator co_await() & noexcept { return Awaiter{_handle}; }

 private:
  Handle _handle;
};

}  // namespace zelk
