#pragma once
// A file written piece by piece (downloads): created or emptied on opening,
// flushed to disk by finish(), closed in any case. Errors throw
// std::system_error naming the file.
#include <sys/types.h>

#include <string>
#include <string_view>

namespace zelk {

class FileWriter {
 public:
  FileWriter(std::string path, mode_t mode);
  ~FileWriter();
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  void append(std::string_view bytes);
  // Syncs and closes; the file is complete on disk afterwards.
  void finish();

 private:
  std::string _path;
  int _fd = -1;
};

}  // namespace zelk
