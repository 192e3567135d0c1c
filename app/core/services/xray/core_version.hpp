#pragma once
// The core's version, read from `xray version` ("Xray 26.7.28 (...)" on its
// first line) once per core file. What we write needs a minimum version (an
// older core silently ignores the certificate pins), and the routing API on a
// Unix socket needs a later one.
//
// Answers are cached by the file's identity (device, inode, size, change and
// modification times), so a core replaced by an update is asked again and an
// unchanged one never twice. The cache lives on the UI thread, like all logic.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/async/task.hpp"
#include "core/utils/errors.hpp"

namespace zelk {

struct CoreVersion {
  int major = 0;
  int minor = 0;
  int patch = 0;

  // "26.1.31" or "v26.1.31" (a missing patch counts as 0); nothing for any
  // other text.
  static std::optional<CoreVersion> parse(std::string_view text);
  // The version on the first line of `xray version`'s output.
  static std::optional<CoreVersion> fromVersionOutput(std::string_view output);

  std::string toString() const;
  auto operator<=>(const CoreVersion&) const = default;

  // The first core that honours every field we write.
  static constexpr CoreVersion minimum() { return {26, 1, 31}; }
  // The first core that can listen for its API on a Unix socket.
  static constexpr CoreVersion socketApi() { return {26, 5, 3}; }
  bool supported() const { return *this >= minimum(); }
  bool hasSocketApi() const { return *this >= socketApi(); }
};

// What identifies one version of a file on disk.
struct CoreFileId {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t mtimeNs = 0;
  int64_t ctimeNs = 0;

  // The file `path` leads to (links followed); nothing when it cannot be read.
  static std::optional<CoreFileId> of(const std::string& path);
  auto operator<=>(const CoreFileId&) const = default;
};

// The core cannot run our documents: too old (`version` set) or it did not
// say which version it is. The message is the user's; screens offer the
// core's update for this error.
class CoreVersionError : public AppError {
 public:
  CoreVersionError(const std::string& message, std::optional<CoreVersion> version)
      : AppError(message), _version(version) {}
  const std::optional<CoreVersion>& version() const { return _version; }

 private:
  std::optional<CoreVersion> _version;
};

class CoreVersionReader {
 public:
  // The version already read for the file as it is now; nothing when it has
  // not been read or the file changed since.
  static std::optional<CoreVersion> cached(const std::string& executable);
  // Runs `executable version` (5 s limit, a small environment, in the
  // file's folder) unless the answer is cached. Nothing when the file is
  // missing, will not run, or does not print a version; such answers are not
  // cached, so the next call asks again.
  static Task<std::optional<CoreVersion>> read(std::string executable);
  // Forgets every answer (tests).
  static void clearCache();
};

// Throws CoreVersionError unless `version` can run our documents.
void requireSupportedCore(const std::optional<CoreVersion>& version);

}  // namespace zelk
