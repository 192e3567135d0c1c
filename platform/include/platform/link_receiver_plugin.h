#pragma once
// The incoming-link receiver plug-in. It goes first in the registration order:
// registering it also settles whether this process is the running instance.
//
// The running instance owns the application id on the session bus and serves
// kLinkReceiverInterface at kLinkReceiverPath. A later start hands its link
// (or only a request to raise the window) to that instance and ends with
// status 0 before the module runs; when it cannot, it goes on and the module
// decides (the settings lock tells whether another instance holds them).
#include "platform/plugin_registry.h"

G_BEGIN_DECLS

#define ZELK_LINK_RECEIVER_BUS_NAME "com.dovovur.app"
#define ZELK_LINK_RECEIVER_PATH "/com/dovovur/app/LinkReceiver"
#define ZELK_LINK_RECEIVER_INTERFACE "com.dovovur.app.LinkReceiver"

// Links longer than this are refused wherever they arrive.
#define ZELK_LINK_MAX_BYTES (64 * 1024)

void zelk_link_receiver_plugin_register_with_registrar(ZelkPluginRegistrar* registrar);

G_END_DECLS
