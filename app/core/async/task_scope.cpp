/*
 * Starts coroutine chains, destroys their frames when they finish or are cancelled, and routes
 * escaping exceptions to a hook. Spawning wraps the task in a Driver frame tied to a Root, and
 * resumeIn counts the resumes in progress so that no frame is destroyed while its chain is still
 * on the call stack. References from the scope and from those resumes keep the Root alive until
 * the last one lets go.
 */
#include "core/async/task_scope.hpp"

#include <glib.h>

#include "core/utils/errors.hpp"

namespace zelk {
namespace detail {
namespace {

// The outermost frame of a spawned chain: awaits the task and hands an
// escaping exception to the hook.
struct Driver {
  struct promise_type : PromiseBase {
    Driver get_return_object() noexcept {
      return Driver{std::coroutine_handle<promise_type>::from_promise(*this)};
    }
    std::suspend_always initial_suspend() noexcept { return {}; }
    struct Final {
      bool await_ready() const noexcept { return false; }
      void await_suspend(std::coroutine_handle<promise_type> self) const noexcept {
        // Only sets a flag: the frame stays suspended here until resumeIn destroys it, after
        // resume() has returned.
        self.promise().root->finished = true;
      }
      void await_resume() const noexcept {}
    };
    Final final_suspend() noexcept { return {}; }
    void return_void() noexcept {}
    void unhandled_exception() noexcept { reportUncaughtError(std::current_exception()); }
  };
  std::coroutine_handle<promise_type> handle;
};

Driver drive(Task<void> task) {
  co_await std::move(task);
}

void destroyFrames(Root* root) {
  if (!root->driver) return;
  // The handle is cleared before the destroy, so a nested call from a frame's destructor finds no
  // driver and returns.
  auto driver = std::exchange(root->driver, {});
  driver.destroy();
}

}  // namespace

void retain(Root* root) {
  ++root->refs;
}

void release(Root* root) {
  if (--root->refs == 0) delete root;
}

void resumeIn(Root* root, std::coroutine_handle<> handle) {
  retain(root);
  ++root->running;
  handle.resume();
  --root->running;
  // With a nested resume of the same root, the inner call leaves running at 1 and skips this; the
  // outer one reaches 0 and cleans up.
  if (root->running == 0 && (root->finished || root->cancelled)) {
    destroyFrames(root);
    if (root->scope) root->scope->forget(root);
  }
  release(root);
}

}  // namespace detail

void TaskScope::spawn(Task<void> task) {
  if (_closed) return;
  auto* root = new detail::Root();
  detail::retain(root);  // the scope's reference
  root->scope = this;
  _roots.push_back(root);
  auto driver = detail::drive(std::move(task)).handle;
  // Must be set before the first resume, since each awaited task copies the root from its parent's
  // promise.
  driver.promise().root = root;
  root->driver = driver;
  detail::resumeIn(root, driver);
}

void TaskScope::forget(detail::Root* root) {
  _roots.remove(root);
  root->scope = nullptr;
  detail::release(root);
}

void TaskScope::cancelAll() {
  // Destroying frames may close nested scopes or spawn elsewhere; work on a
  // detached list so that nothing here is visited twice.
  auto roots = std::move(_roots);
  _roots.clear();
  for (detail::Root* root : roots) {
    root->scope = nullptr;
    root->cancelled = true;
    // A chain that is running now is only marked; its outermost resumeIn destroys the frames
    // later.
    if (root->running == 0) detail::destroyFrames(root);
    detail::release(root);
  }
}

void TaskScope::close() {
  // Set first, so a destructor that spawns into this scope during cancellation is refused.
  _closed = true;
  cancelAll();
}

TaskScope& TaskScope::process() {
  static TaskScope* scope = new TaskScope();  // lives until the process exits
  return *scope;
}

namespace {

UncaughtErrorHook& hookSlot() {
  static UncaughtErrorHook hook;
  return hook;
}

}  // namespace

void setUncaughtErrorHook(UncaughtErrorHook hook) {
  hookSlot() = std::move(hook);
}

// An exception from the hook is caught here, since leaving a noexcept function would terminate the
// process.
void reportUncaughtError(std::exception_ptr error) noexcept {
  try {
    if (hookSlot()) {
      hookSlot()(error);
      return;
    }
    g_printerr("Uncaught error: %s\n", textForm(error).c_str());
  } catch (...) {
    g_printerr("Uncaught error: the error hook failed\n");
  }
}

}  // namespace zelk
