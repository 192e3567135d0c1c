#pragma once
// The C++ side of a plug-in: one interface object per plug-in, published under
// the plug-in's registration name and found by the module through ModuleHost.
#include <functional>
#include <memory>
#include <string_view>
#include <utility>

typedef struct _ZelkPluginRegistrar ZelkPluginRegistrar;
typedef struct _ZelkPluginRegistry ZelkPluginRegistry;

namespace zelk::platform {

class Plugin {
 public:
  virtual ~Plugin() = default;
};

// Makes the plug-in reachable under the registrar's name; the registry keeps it
// for the life of the view.
void publishPlugin(ZelkPluginRegistrar* registrar, std::shared_ptr<Plugin> plugin);

// The plug-in published under name, or null.
Plugin* findPlugin(ZelkPluginRegistry* registry, std::string_view name);

template <class T>
T* findPlugin(ZelkPluginRegistry* registry) {
  return dynamic_cast<T*>(findPlugin(registry, T::kName));
}

// Ends a listener registration when destroyed or cancelled.
class EventHandle {
 public:
  EventHandle() = default;
  explicit EventHandle(std::function<void()> cancel) : _cancel(std::move(cancel)) {}
  EventHandle(EventHandle&& other) noexcept : _cancel(std::exchange(other._cancel, {})) {}
  EventHandle& operator=(EventHandle&& other) noexcept {
    if (this != &other) {
      cancel();
      _cancel = std::exchange(other._cancel, {});
    }
    return *this;
  }
  EventHandle(const EventHandle&) = delete;
  EventHandle& operator=(const EventHandle&) = delete;
  ~EventHandle() { cancel(); }

  void cancel() {
    if (auto cancel = std::exchange(_cancel, {})) cancel();
  }

 private:
  std::function<void()> _cancel;
};

}  // namespace zelk::platform
