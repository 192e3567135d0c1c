#pragma once
// A private "system" bus for the privileged helper: a dbus-daemon with a
// system-type configuration (the package's own bus policy included) on a
// socket in a test folder, which starts the real dovo-vur-helper on demand
// from a .service file whose Exec line points it at the test's folders. A
// stand-in polkit authority answers from a table the test sets. While the
// object lives, DBUS_SYSTEM_BUS_ADDRESS names this bus.
//
// Callers of other uids are processes the test starts through setpriv; the
// uids are the system's "nobody" and "daemon" accounts, which the bus can
// look up.
#include <gio/gio.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "support/fake_core.hpp"
#include "support/temp_dir.hpp"

namespace zelk::test {

class HelperBus {
 public:
  // With `resolved`, a stand-in systemd-resolved (resolved_standin.py) owns
  // its name on the bus too.
  explicit HelperBus(int idleSeconds = 30, bool resolved = false);
  ~HelperBus();
  HelperBus(const HelperBus&) = delete;
  HelperBus& operator=(const HelperBus&) = delete;

  bool ok() const { return !_address.empty(); }
  const std::string& address() const { return _address; }
  // The test's folder (0755, so the callers reach the socket).
  const std::string& dir() const { return _dir.path(); }
  std::string stateDir() const { return dir() + "/state"; }
  std::string runDir() const { return dir() + "/run"; }
  std::string packageCore() const { return dir() + "/package/xray"; }

  // What the stand-in polkit answers for `action` asked about `who`
  // ("uid:N" or "*"): "yes", "no", "challenge", or "hold:" before one of
  // those to wait for release().
  void answer(const std::string& action, const std::string& who, const std::string& answer);
  void release();
  // One line per question polkit got: "action uid flags".
  std::string polkitLog() const;
  // One line per link setting the stand-in resolved accepted.
  std::string resolvedLog() const;

  // The helper's process id, 0 when it is not running.
  pid_t helperPid() const;

 private:
  void writeTable() const;
  TempDir _dir;
  std::string _address;
  GSubprocess* _daemon = nullptr;
  GSubprocess* _polkit = nullptr;
  GSubprocess* _resolved = nullptr;
  std::vector<std::pair<std::string, std::pair<std::string, std::string>>> _answers;
  std::unique_ptr<ScopedEnv> _env;
};

// A caller of the helper as `uid`: tests/support/helper_call.py under
// setpriv. Its output line is "ok VALUES..." or "error NAME".
class HelperCaller {
 public:
  HelperCaller(uid_t uid, const std::vector<std::string>& args);
  ~HelperCaller();
  HelperCaller(const HelperCaller&) = delete;
  HelperCaller& operator=(const HelperCaller&) = delete;
  // Waits for the answer.
  std::string result();
  void kill();

 private:
  GSubprocess* _child;
};

// Calls and waits: "trust FILE SHA", "packaged", "trusted", "cleanup",
// "block LAN KEEP", "unblock", "blockstate", "dns", "revertdns".
std::string callHelper(uid_t uid, const std::vector<std::string>& args);

// Runs `path` as `uid`: its output, or the name of the errno exec failed with.
std::string execAs(uid_t uid, const std::string& path);

// The uids of "nobody" and "daemon".
uid_t firstUser();
uid_t secondUser();

// A file owned by `uid` in a folder of its own under `dir`, 0755.
std::string placeUserFile(const std::string& dir, uid_t uid, const std::string& content);

std::string sha256Of(const std::string& content);

// Polls `done` for up to ten seconds.
template <class Predicate>
bool eventually(Predicate done) {
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    g_usleep(10000);
  }
  return done();
}

}  // namespace zelk::test
