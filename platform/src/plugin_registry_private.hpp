#pragma once
// What the view needs of its registry beyond the public interface.
#include <string_view>

#include "platform/plugin.hpp"
#include "platform/plugin_registry.h"

ZelkPluginRegistry* zelk_plugin_registry_new(ZelkView* view);
// The interface published under name, or null.
zelk::platform::Plugin* zelk_plugin_registry_find(ZelkPluginRegistry* registry,
                                                  std::string_view name);
