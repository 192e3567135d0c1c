#pragma once
// One writer of the settings at a time. The application and every zelkctl
// command that writes the store or runs the core take an exclusive lock on
// "zelk.lock" in the application-support directory first, so two processes
// never overwrite each other's settings or kill each other's core.
//
// The lock is flock(2) on a file created 0600 in a directory created 0700.
// The descriptor is close-on-exec, so the core and other children never
// inherit it, and the kernel drops the lock when the holder exits, however
// it exits: a stale lock file locks nothing.
#include <optional>
#include <string>

namespace zelk {

class StoreLock {
 public:
  static constexpr const char* kFileName = "zelk.lock";

  // Locks {dir}/zelk.lock without waiting; nothing when another holder has
  // it (another process, or another StoreLock in this one). Throws
  // std::system_error when the directory or the file cannot be made.
  static std::optional<StoreLock> tryAcquire(const std::string& dir);

  // The application-support directory's lock, kept until the process exits.
  // False when another process holds it; true again on later calls once held.
  // Throws as tryAcquire does.
  static bool holdForProcess();

  StoreLock(StoreLock&& other) noexcept;
  StoreLock& operator=(StoreLock&& other) noexcept;
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;
  ~StoreLock();

 private:
  explicit StoreLock(int fd) : _fd(fd) {}
  int _fd = -1;
};

}  // namespace zelk
