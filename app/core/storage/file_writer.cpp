/*
 * Wraps one file descriptor: append() as often as needed, then finish() once; the destructor
 * closes what finish() did not.
 */
#include "core/storage/file_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace zelk {
namespace {

[[noreturn]] void fail(const char* what, const std::string& path) {
  throw std::system_error(errno, std::generic_category(), std::string(what) + " " + path);
}

}  // namespace

FileWriter::FileWriter(std::string path, mode_t mode) : _path(std::move(path)) {
  _fd = ::open(_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (_fd < 0) fail("open", _path);
}

FileWriter::~FileWriter() {
  if (_fd >= 0) ::close(_fd);
}

void FileWriter::append(std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(_fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail("write", _path);
    // write() may take fewer bytes than asked: 4 of 10 leaves done at 4, and the next round sends
    // the other 6.
    done += static_cast<size_t>(n);
  }
}

void FileWriter::finish() {
  if (::fsync(_fd) != 0) fail("fsync", _path);
  const int fd = _fd;
  // Cleared before close(), so that the destructor does not close the same number again if close()
  // fails.
  _fd = -1;
  if (::close(fd) != 0) fail("close", _path);
}

}  // namespace zelk
