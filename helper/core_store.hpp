#pragma once
// The helper's store of trusted cores: for each user, root-owned copies under
// {state}/cores/{uid}/{sha256}/xray that only that user may execute, with the
// tunnel's file capabilities. A copy is written under a temporary name in the
// user's folder and renamed into place only once complete, so a copy that is
// half written (the helper killed mid-grant) is never one that runs. The
// current and the previous copy are kept: a core started from the previous
// one keeps its file while a new one is granted.
#include <gio/gio.h>
#include <sys/types.h>

#include <optional>
#include <stdexcept>
#include <string>

namespace zelk::helper {

// A refusal with the D-Bus error name the caller gets.
class GrantError : public std::runtime_error {
 public:
  GrantError(const char* name, const std::string& message)
      : std::runtime_error(message), _name(name) {}
  const char* name() const { return _name; }

 private:
  const char* _name;
};

// A copy in progress: its temporary file, open for writing.
struct TempCopy {
  std::string path;
  int fd = -1;
};

struct TrustedCopy {
  std::string path;
  std::string sha256;
};

class CoreStore {
 public:
  explicit CoreStore(std::string stateDir);

  // Throws GrantError(BadFile) unless `fd` is a regular file open for
  // reading and no larger than the store takes.
  static void checkSource(int fd);
  // Throws GrantError(BadFile) unless `fd` is a regular file owned by root
  // that nobody else may write: the package's own core.
  static void checkPackaged(int fd);

  // Makes the user's folder and a temporary file in it. Throws GrantError.
  TempCopy begin(uid_t uid) const;
  // Copies `source` into the temporary file while hashing it, refuses a
  // digest other than `expected` (when given), then sets owner root, the
  // user's ACL and, last, the capabilities. Closes copy.fd. Safe on a worker
  // thread; throws GrantError (the temporary file stays for the caller to
  // remove). Returns the digest.
  static std::string fill(int source, TempCopy& copy, uid_t uid,
                          const std::optional<std::string>& expected, GCancellable* cancel);
  // Renames a filled copy into place and makes it the user's current one;
  // the one before becomes the previous, older ones are removed.
  TrustedCopy install(const std::string& tempPath, const std::string& sha256, uid_t uid) const;

  // The user's current copy, when there is one and it is intact.
  std::optional<TrustedCopy> trusted(uid_t uid) const;

  // Removes temporary files that no copy in progress owns (at start).
  void sweepTemporaries() const;

  // Whether `text` is 64 lower-case hexadecimal digits.
  static bool isSha256(const std::string& text);

 private:
  std::string userDir(uid_t uid) const;
  std::string _root;
};

}  // namespace zelk::helper
