#pragma once
// The contract between the view and the application module it loads.
//
// The module exports `extern "C" void zelk_module_main(ModuleHost*, char**)`.
// The view calls it once on the main thread with the project's entry arguments
// (null-terminated, unchanged). The host stays valid for the life of the
// process; the module hands over its root widget with setRoot().
#include <string>
#include <string_view>

#include "platform/plugin.hpp"

typedef struct _GtkWidget GtkWidget;

namespace zelk::platform {

class ModuleHost {
 public:
  virtual ~ModuleHost() = default;

  // The file of a packaged asset, e.g. "assets/fonts/Inter-OFL.txt".
  virtual std::string assetPath(std::string_view key) const = 0;

  // Shows root in the view (the view takes a reference). "first-frame" follows
  // once it has been laid out.
  virtual void setRoot(GtkWidget* root) = 0;

  // The plug-in interface registered under T::kName, or null when that plug-in
  // is not registered.
  template <class T>
  T* plugin() const {
    return dynamic_cast<T*>(findPlugin(T::kName));
  }

 protected:
  virtual Plugin* findPlugin(std::string_view name) const = 0;
};

using ModuleEntry = void (*)(ModuleHost* host, char** arguments);
inline constexpr const char* kModuleEntrySymbol = "zelk_module_main";
// Optional: run before the toolkit starts, with no other thread running yet.
using ModulePrepare = void (*)();
inline constexpr const char* kModulePrepareSymbol = "zelk_module_prepare";

}  // namespace zelk::platform
