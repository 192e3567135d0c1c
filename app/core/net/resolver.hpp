#pragma once
// Host-name lookup through the system's resolver (GResolver), awaited.
//
// lookupHost() gives the addresses of `host` as text, in the resolver's
// order ("127.0.0.1", "::1"); an IP literal gives itself. It throws
// TimeoutError when no answer came within `timeout` (scheduler time) and
// IoError for a lookup that failed (no such name, no network).
#include <chrono>
#include <string>
#include <vector>

#include "core/async/gio.hpp"

namespace zelk {

Task<std::vector<std::string>> lookupHost(std::string host, std::chrono::milliseconds timeout,
                                          GCancellable* cancellable = nullptr);

// The same, as GInetAddress objects (for connecting without a second lookup).
Task<std::vector<GObjectPtr<GInetAddress>>> resolveHost(std::string host,
                                                        std::chrono::milliseconds timeout,
                                                        GCancellable* cancellable = nullptr);

}  // namespace zelk
