#pragma once
// Giving the core its permissions: the privileged helper's answers, the
// checks around the pkexec fallback, and zelkctl's status lines.
#include <functional>
#include <string>

namespace zelk {

struct GrantMessages {
  using Text = std::function<std::string(const std::string&)>;

  std::string grantNotAuthorized;  // polkit said no, or nobody answered the dialog
  std::string grantBadFile;        // not a regular file of at most 256 MiB
  std::string grantCoreChanged;    // the file changed while it was copied
  Text grantHelperFailed;          // "{error}": any other failure of the helper
  Text grantRefusedExecutable;     // "{command}" that takes others' execute bits
  Text grantCoreSwapped;           // "{path}" replaced while pkexec asked for the password
  std::string grantHelperInstalled;
  std::string grantHelperMissing;
  std::function<std::string(const std::string& path, const std::string& sha256)> grantTrustedCopy;
  std::string grantNoTrustedCopy;

  static GrantMessages en();
  static GrantMessages ru();
  // The texts in the language L10n has chosen.
  static const GrantMessages& current();
};

}  // namespace zelk
