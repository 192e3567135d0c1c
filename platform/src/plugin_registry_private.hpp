#pragma once
// What the view needs of its registry beyond the public interface.
#include "platform/plugin.hpp"
#include "platform/plugin_registry.h"

ZelkPluginRegistry* zelk_plugin_registry_new(ZelkView* view);