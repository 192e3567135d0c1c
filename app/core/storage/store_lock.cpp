/*
 * Takes an flock on a file and ties it to the lifetime of a StoreLock that owns the descriptor.
 * Closing the descriptor releases the lock, so moves hand it over and leave -1 behind.
 */
#include "core/storage/store_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "core/storage/paths.hpp"

namespace zelk {

std::optional<StoreLock> StoreLock::tryAcquire(const std::string& dir) {
  if (!paths::ensureDir(dir)) {
    throw std::system_error(errno, std::generic_category(), "mkdir " + dir);
  }
  const std::string file = dir + "/" + kFileName;
  // O_NOFOLLOW makes the open fail if the lock's name is a symbolic link.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "open " + file);
  int result;
  do {
    result = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result == 0) return StoreLock(fd);
  // Saved because close() may change errno, which decides between "held elsewhere" and a real
  // error.
  const int saved = errno;
  ::close(fd);
  if (saved == EWOULDBLOCK) return std::nullopt;
  throw std::system_error(saved, std::generic_category(), "flock " + file);
}

bool StoreLock::holdForProcess() {
  // Stays empty after a refusal or an exception, so a later call tries again.
  static std::optional<StoreLock> held;
  if (!held) held = tryAcquire(paths::applicationSupportDir());
  return held.has_value();
}

StoreLock::StoreLock(StoreLock&& other) noexcept : _fd(std::exchange(other._fd, -1)) {}

StoreLock& StoreLock::operator=(StoreLock&& other) noexcept {
  if (this != &other) {
    // Releases the lock held so far before taking over the other one.
    if (_fd >= 0) ::close(_fd);
    _fd = std::exchange(other._fd, -1);
  }
  return *this;
}

StoreLock::~StoreLock() {
  if (_fd >= 0) ::close(_fd);
}

}  // namespace zelk
