#pragma once
// A TCP connect probe: how long it takes to open a connection to host:port.
//
// The stopwatch (scheduler's monotonic clock) runs from the start, so it
// includes resolving the name; `timeout` bounds the lookup and, afresh, the
// connection attempts that follow (each address in the resolver's order until
// one answers). The socket is closed at once. Any failure or time-out gives
// nothing. Never goes through a proxy.
#include <chrono>
#include <optional>
#include <string>

#include "core/async/gio.hpp"

namespace zelk {

Task<std::optional<std::chrono::milliseconds>> tcpProbe(std::string host, int port,
                                                        std::chrono::milliseconds timeout,
                                                        GCancellable* cancellable = nullptr);

}  // namespace zelk
