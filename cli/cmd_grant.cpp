// zelkctl grant / status: giving the core its permissions, through the
// system helper when it is installed (else pkexec), and what is trusted.
#include "cli/command.hpp"
#include "core/async/run.hpp"
#include "core/l10n/l10n.hpp"
#include "core/l10n/messages/grant_messages.hpp"
#include "core/services/xray/core_grant.hpp"

namespace zelk::cli {
namespace {

// The optional from CoreGrant::grant() carries the reason for a refusal, so an empty one means the
// permissions were given. runUntilComplete() turns the coroutine into a plain call, and the
// refusal text becomes the command's error message as it stands.
int grant(const std::vector<std::string>& argv) {
  if (!argv.empty()) return usageError("grant", "takes no arguments");
  const std::optional<std::string> refusal = runUntilComplete(CoreGrant::grant());
  if (refusal) return fail("grant", *refusal);
  printText(stdout, L10n::s().corePermissionsGranted);
  return kExitOk;
}

// Apart from a usage error, each outcome returns kExitOk: no helper, a helper without a trusted
// copy, and a helper with one. A script has to read the text to tell them apart.
int status(const std::vector<std::string>& argv) {
  if (!argv.empty()) return usageError("status", "takes no arguments");
  const auto& s = GrantMessages::current();
  // Without the helper the command ends here, before it asks for a trusted copy.
  if (!runUntilComplete(CoreGrant::helperPresent())) {
    printText(stdout, s.grantHelperMissing);
    return kExitOk;
  }
  printText(stdout, s.grantHelperInstalled);
  const std::optional<TrustedCore> trusted = runUntilComplete(CoreGrant::trustedCore());
  printText(stdout,
            trusted ? s.grantTrustedCopy(trusted->path, trusted->sha256) : s.grantNoTrustedCopy);
  return kExitOk;
}

const CommandRegistration kGrant{{
    "grant",
    "",
    "    Gives the core the permissions the tunnel needs: a copy only you may run,\n"
    "    kept by the system helper when it is installed, else pkexec setcap.",
    grant,
}};

const CommandRegistration kStatus{{
    "status",
    "",
    "    Whether the system helper is installed, and which core copy it trusts for you.",
    status,
}};

}  // namespace
}  // namespace zelk::cli
