/*
 * Blocking socket primitives under the proxy, metrics and API servers and the `api bo` client. A
 * listener from listenOn or listenUnix goes to acceptLoop, which hands each connection to a
 * callback on its own thread; that callback then owns the descriptor and must close it. The proxy
 * path reads a request with readHead, dials out with connectTo and ends in relay, which closes
 * both sockets. The functions share no state, so threads need no lock here.
 */
#include "net.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace fakexray {

std::optional<int> listenOn(const std::string& host, int port, std::string* error) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Lets a restarted process bind the port while connections of the previous one still linger in
  // TIME_WAIT.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, host.c_str(), &addr.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
    // The message is built before close(), which may overwrite errno.
    if (error != nullptr) {
      *error = "listen tcp " + host + ":" + std::to_string(port) + ": bind: " + std::strerror(errno);
    }
    ::close(fd);
    return std::nullopt;
  }
  return fd;
}

namespace {

// The path must leave room for its terminating NUL: with Linux's 108-byte sun_path, 107 characters
// fit and 108 are refused.
bool unixAddress(const std::string& path, sockaddr_un* addr) {
  if (path.size() >= sizeof addr->sun_path) return false;
  *addr = sockaddr_un{};
  addr->sun_family = AF_UNIX;
  std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
  return true;
}

}  // namespace

std::optional<int> listenUnix(const std::string& path, std::string* error) {
  sockaddr_un addr{};
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (!unixAddress(path, &addr) || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, 64) != 0) {
    if (error != nullptr) *error = "listen unix " + path + ": bind: " + std::strerror(errno);
    ::close(fd);
    return std::nullopt;
  }
  return fd;
}

int connectUnix(const std::string& path) {
  sockaddr_un addr{};
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (!unixAddress(path, &addr) || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void acceptLoop(int listener, std::function<void(int fd)> serve) {
  std::thread([listener, serve = std::move(serve)] {
    for (;;) {
      const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      // An interrupted accept is retried; another error ends this thread for good, while
      // connections already handed out carry on.
      if (fd < 0) {
        if (errno == EINTR) continue;
        return;
      }
      std::thread([fd, serve] { serve(fd); }).detach();
    }
  }).detach();
}

// Tries the resolved addresses in turn until one connects. The time-out applies to each address,
// so two silent ones at 3000 ms take about 6 s.
int connectTo(const std::string& host, int port, int timeoutMs) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return -1;
  int result = -1;
  for (addrinfo* ai = found; ai != nullptr && result < 0; ai = ai->ai_next) {
    const int fd = ::socket(ai->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) continue;
    if (::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0 || errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      int err = 0;
      socklen_t len = sizeof err;
      // A failed connect also makes the socket writable, so SO_ERROR decides whether it succeeded.
      if (::poll(&p, 1, timeoutMs) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 &&
          err == 0) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        // Blocking mode is back, as the callers' plain reads need. `continue` skips the close
        // below, and the loop then ends because result is set.
        result = fd;
        continue;
      }
    }
    ::close(fd);
  }
  ::freeaddrinfo(found);
  return result;
}

std::optional<std::string> readHead(int fd, std::string* rest) {
  std::string data;
  char buf[4096];
  for (;;) {
    const size_t end = data.find("\r\n\r\n");
    if (end != std::string::npos) {
      // Bytes read past the head belong to the body; the caller must forward them, since they
      // can't be read from the socket again.
      if (rest != nullptr) *rest = data.substr(end + 4);
      return data.substr(0, end + 4);
    }
    // Checked before each read, so data can reach 65536 + 4096 bytes before an unfinished head is
    // given up.
    if (data.size() > 65536) return std::nullopt;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return std::nullopt;
    data.append(buf, static_cast<size_t>(n));
  }
}

bool writeAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    // send() may take only part of the data, hence the loop. MSG_NOSIGNAL turns a vanished peer
    // into an error return instead of a fatal SIGPIPE.
    const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void relay(int a, int b) {
  pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
  char buf[16384];
  for (;;) {
    // Ends the relay after 30 s without traffic in either direction.
    if (::poll(fds, 2, 30000) <= 0) break;
    bool done = false;
    for (int i = 0; i < 2 && !done; ++i) {
      if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n <= 0 || !writeAll(fds[1 - i].fd, std::string(buf, static_cast<size_t>(n)))) done = true;
    }
    if (done) break;
  }
  ::close(a);
  ::close(b);
}

}  // namespace fakexray
