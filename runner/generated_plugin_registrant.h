#pragma once
// Registers every platform plug-in with the view's registry.
#include "platform/plugin_registry.h"

void fl_register_plugins(ZelkPluginRegistry* registry);
