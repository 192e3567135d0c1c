#pragma once
// Giving the core the capabilities the tunnel needs.
//
// With the privileged helper installed (dovo-vur-helper on the system bus),
// the client opens the core itself (O_NOFOLLOW), hashes it off the UI thread
// and hands the helper the open descriptor and the digest; the helper keeps
// a root-owned copy that only this user may run, and the engine runs that
// copy (trustedCore()). Without the helper, pkexec setcap marks the file in
// place, guarded against a swap while the password dialog is open.
#include <sys/types.h>

#include <ctime>
#include <optional>
#include <string>

#include "core/async/task.hpp"
#include "core/features/settings/core_files.hpp"

namespace zelk {

// The helper's copy of a core this user trusted.
struct TrustedCore {
  std::string path;
  std::string sha256;
  bool operator==(const TrustedCore&) const = default;
};

// What tells a file apart from its replacement: where it lives and its
// size and times. A digest is cached against it.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{}, changed{};
  bool operator==(const FileIdentity& other) const;
};

// A file's identity with the SHA-256 of its content.
struct CoreFingerprint {
  FileIdentity identity;
  std::string sha256;
  bool operator==(const CoreFingerprint&) const = default;
};

class CoreGrant {
 public:
  // Whether the system bus has (or can start) the helper.
  static Task<bool> helperPresent();

  // "Grant core permissions": the helper when present, else pkexec setcap
  // (XrayDesktopEngine::grantLinuxCapabilities). Nothing on success, else
  // the message to show.
  static Task<std::optional<std::string>> grant(PrivilegedTools tools = PrivilegedTools::system());

  // Asks the helper to trust the core at `path` (the package's own core is
  // read by the helper from its fixed path). Nothing on success, else the
  // message to show. The call waits as long as a password dialog may take.
  static Task<std::optional<std::string>> trustCore(std::string path);

  // The copy the helper keeps for this user; nothing when there is none or
  // no helper.
  static Task<std::optional<TrustedCore>> trustedCore();

  // The file at `path` opened without following a link: its identity and
  // digest (hashed on a worker thread, cached by identity). Nothing when it
  // cannot be opened.
  static Task<std::optional<CoreFingerprint>> fingerprint(std::string path);

  // After pkexec marked `path`: nothing when it is still the file
  // `before` described, else the message to show, once a byte rewritten in
  // place has dropped whatever capabilities the replacement was given.
  static Task<std::optional<std::string>> swapCheck(std::string path,
                                                    std::optional<CoreFingerprint> before);
};

}  // namespace zelk
