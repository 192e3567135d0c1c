#pragma once
// Small blocking socket helpers for the stand-in core. The stand-in serves
// each connection on its own thread: it is a test double, not product code.
#include <functional>
#include <optional>
#include <string>

namespace fakexray {

// A listening TCP socket on 127.0.0.1:port; nothing when the port is taken.
std::optional<int> listenOn(const std::string& host, int port, std::string* error);

// A listening Unix socket at `path` (made with the process's umask, like the
// core's); nothing when it cannot be made.
std::optional<int> listenUnix(const std::string& path, std::string* error);

// A connection to the Unix socket at `path`; -1 on failure.
int connectUnix(const std::string& path);

// Accepts connections forever, each handled by `serve(fd)` on a detached thread.
void acceptLoop(int listener, std::function<void(int fd)> serve);

// A TCP connection with a time-out in milliseconds; -1 on failure.
int connectTo(const std::string& host, int port, int timeoutMs);

// Reads up to and including the blank line ending an HTTP head.
std::optional<std::string> readHead(int fd, std::string* rest);

bool writeAll(int fd, const std::string& data);

// Copies bytes both ways until either side closes; closes both.
void relay(int a, int b);

}  // namespace fakexray
