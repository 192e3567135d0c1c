#pragma once
// The core executable as the settings screen and the sidebar's core note see
// it: whether it is installed, whether it carries the capabilities the
// tunnel needs, and whether it is safe to give them to it.
#include <optional>
#include <string>

namespace zelk {

// The privileged tools that give the core its capabilities, by absolute
// path. The product uses system(); tests hand in stand-ins.
struct PrivilegedTools {
  std::string pkexec;
  std::string setcap;

  // The paths compiled into the build.
  static PrivilegedTools system();
};

class CoreFiles {
 public:
  enum class State { missing, lacksPermission, ready };

  // What the tunnel needs of the core, in setcap's words.
  static constexpr const char* kCapabilities = "cap_net_admin,cap_net_raw,cap_net_bind_service+ep";

  // True when "xray" exists in paths::coreBinaryDir().
  static bool present();
  // Where the engine looks for the core executable.
  static std::string executablePath();
  // The user's core folder: where a core is put by hand or by "Get the core".
  static std::string userCoreDir();
  // Whether this build's package carries the core (fixed when it is built).
  static bool shipsCore();
  // What to do about a missing core, true for this build: reinstall when the
  // package carries one, else get it here or put it in the user's folder.
  static std::string missingNote();
  // Missing, present without the tunnel's capabilities, or ready. Cheap
  // (a stat and an extended-attribute read): fine on the UI thread.
  static State state();

  // Whether the file's "security.capability" attribute gives the tunnel's
  // three capabilities, effective at exec.
  static bool hasCapabilities(const std::string& path);
  // The same for the raw attribute value (a struct vfs_cap_data).
  static bool capabilitiesCover(const std::string& xattrValue);

  // Why capabilities must not be given to the core at `path`, as a message
  // to show, or nothing when it is safe: the file must be a regular file (not
  // a link), owned by the user (or root), writable and executable by nobody
  // else (the capabilities would be theirs too), in a
  // folder owned by the user (or root) that nobody else can write to.
  // Otherwise someone else could swap in a program of their own.
  static std::optional<std::string> grantRefusal(const std::string& path);

  // `text` quoted for a POSIX shell, so a command can be pasted as it is.
  static std::string shellQuote(const std::string& text);
  // The command that gives the core its capabilities in a terminal.
  static std::string setcapCommand(const std::string& path);
};

}  // namespace zelk
