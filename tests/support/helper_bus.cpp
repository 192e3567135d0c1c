#include "support/helper_bus.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "support/children.hpp"
#include "support/private_bus.hpp"

namespace zelk::test {
namespace {

const std::string kSupport = std::string(ZELK_SOURCE_DIR) + "/tests/support";
constexpr const char* kPython = "/usr/bin/python3";

std::string busConfig(const std::string& dir) {
  return R"(<busconfig>
  <type>system</type>
  <listen>unix:path=)" +
         dir + R"(/bus</listen>
  <auth>EXTERNAL</auth>
  <servicedir>)" +
         dir + R"(/services</servicedir>
  <policy context="default">
    <allow user="*"/>
    <deny own="*"/>
    <deny send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus"/>
    <allow send_destination="org.freedesktop.DBus"
           send_interface="org.freedesktop.DBus.Introspectable"/>
    <allow send_destination="org.freedesktop.PolicyKit1"/>
    <allow send_destination="org.freedesktop.resolve1"/>
  </policy>
  <policy user="root">
    <allow own="org.freedesktop.PolicyKit1"/>
    <allow own="org.freedesktop.resolve1"/>
  </policy>
  <include>)" +
         std::string(ZELK_SOURCE_DIR) + R"(/packaging/helper/com.dovovur.Helper.conf</include>
</busconfig>
)";
}

// Opens a connection of its own rather than the shared one, so the caller can close it without
// disturbing others. Returns null on failure.
GDBusConnection* connect(const std::string& address) {
  return g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
}

// Asks the bus daemon one question about a name. NameHasOwner answers with a boolean, which
// becomes 0 or 1, and GetConnectionUnixProcessID with a number. A failed connection or an error
// reply, such as for a name without an owner, gives nothing.
std::optional<guint32> busQuery(const std::string& address, const char* method, const char* name) {
  GDBusConnection* bus = connect(address);
  if (bus == nullptr) return std::nullopt;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
      g_variant_new("(s)", name), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  std::optional<guint32> value;
  if (reply != nullptr) {
    GVariant* child = g_variant_get_child_value(reply, 0);
    value = g_variant_is_of_type(child, G_VARIANT_TYPE_BOOLEAN) ? g_variant_get_boolean(child)
                                                                : g_variant_get_uint32(child);
    g_variant_unref(child);
    g_variant_unref(reply);
  }
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  return value;
}

uid_t uidOf(const char* name) {
  const passwd* entry = getpwnam(name);
  return entry != nullptr ? entry->pw_uid : 65534;
}

std::vector<std::string> asUser(uid_t uid, std::vector<std::string> argv) {
  const std::string id = std::to_string(uid);
  // The user's number also serves as the group's. Clearing the supplementary groups matters
  // because the child would otherwise keep those of the test process, and "--" keeps the command's
  // own options from setpriv.
  std::vector<std::string> full{"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups",
                                "--"};
  full.insert(full.end(), argv.begin(), argv.end());
  return full;
}

}  // namespace

// The folder is opened to other users first, since callers under another uid must reach the bus
// socket inside it.
HelperBus::HelperBus(int idleSeconds, bool resolved) {
  ::chmod(dir().c_str(), 0755);
  std::filesystem::create_directories(dir() + "/services");
  std::filesystem::create_directories(dir() + "/package");
  writeFile(dir() + "/bus.conf", busConfig(dir()));
  // This file lets the daemon start the helper when a message for its name arrives; nothing in
  // this constructor starts it.
  writeFile(dir() + "/services/com.dovovur.Helper.service",
            "[D-BUS Service]\nName=com.dovovur.Helper\nUser=root\nExec=" +
                std::string(ZELK_BIN_DIR) + "/dovo-vur-helper --state-dir " + stateDir() +
                " --run-dir " + runDir() + " --package-core " + packageCore() + " --idle-exit " +
                std::to_string(idleSeconds) + "\n");
  writeTable();

  std::string busAddress;
  _daemon = startBusDaemon(
      {"dbus-daemon", "--config-file", dir() + "/bus.conf", "--nofork", "--print-address=1"},
      busAddress);
  // An early return leaves _address empty, which helperPid() takes as no bus, and leaves the
  // environment as it was.
  if (busAddress.empty()) return;

  GSubprocessLauncher* launcher = childLauncher(G_SUBPROCESS_FLAGS_NONE);
  _polkit =
      spawnChild(launcher, {kPython, (kSupport + "/polkit_standin.py").c_str(), busAddress.c_str(),
                            (dir() + "/polkit.json").c_str(), (dir() + "/polkit.log").c_str()});
  g_object_unref(launcher);
  if (resolved) {
    launcher = childLauncher(G_SUBPROCESS_FLAGS_NONE);
    _resolved = spawnChild(launcher, {kPython, (kSupport + "/resolved_standin.py").c_str(),
                                      busAddress.c_str(), (dir() + "/resolved.log").c_str()});
    g_object_unref(launcher);
  }
  auto up = [&](const char* name) {
    // Waits up to about 10 seconds for a name (500 times 20 ms). A failed query counts as not up
    // yet.
    for (int i = 0; i < 500; ++i) {
      if (busQuery(busAddress, "NameHasOwner", name).value_or(0)) return true;
      g_usleep(20000);
    }
    return false;
  };
  if (!up("org.freedesktop.PolicyKit1") || (resolved && !up("org.freedesktop.resolve1"))) {
    ADD_FAILURE() << "a stand-in did not come up";
    return;
  }
  _address = busAddress;
  _env = std::make_unique<ScopedEnv>("DBUS_SYSTEM_BUS_ADDRESS", _address);
}

HelperBus::~HelperBus() {
  // The environment is restored first, so nothing new is pointed at a bus that is about to end.
  _env.reset();
  endChild(_polkit);
  if (_resolved != nullptr) endChild(_resolved);
  // The helper ends with its bus.
  const pid_t helper = helperPid();
  endChild(_daemon);
  // Signal 0 only tests whether the process exists, for about 5 seconds at most. A pid of 0 must
  // be skipped, because kill(0, 0) addresses the test's own process group and would succeed on
  // every turn.
  for (int i = 0; helper > 0 && i < 500 && ::kill(helper, 0) == 0; ++i) g_usleep(10000);
}

void HelperBus::writeTable() const {
  std::map<std::string, std::map<std::string, std::string>> table;
  // _answers is a history, and a later answer for the same action and caller replaces the earlier
  // one. Answers yes for u1 and no for u2 on action a give {"a":{"u1":"yes","u2":"no"}}. The
  // strings go in unescaped, so they must hold no quotes or backslashes.
  for (const auto& [action, entry] : _answers) table[action][entry.first] = entry.second;
  std::string json = "{";
  for (const auto& [action, answers] : table) {
    if (json.size() > 1) json += ",";
    json += "\"" + action + "\":{";
    bool first = true;
    for (const auto& [who, answer] : answers) {
      json += (first ? "\"" : ",\"") + who + "\":\"" + answer + "\"";
      first = false;
    }
    json += "}";
  }
  json += "}";
  writeFile(dir() + "/polkit.json.tmp", json);
  // A rename within one folder replaces the file in one step, so a reader finds the old table or
  // the new one, never half of it.
  std::filesystem::rename(dir() + "/polkit.json.tmp", dir() + "/polkit.json");
}

void HelperBus::answer(const std::string& action, const std::string& who,
                       const std::string& answer) {
  _answers.push_back({action, {who, answer}});
  writeTable();
}

void HelperBus::release() {
  writeFile(dir() + "/release", "");
}

std::string HelperBus::resolvedLog() const {
  return fileExists(dir() + "/resolved.log") ? readFile(dir() + "/resolved.log") : "";
}

std::string HelperBus::polkitLog() const {
  return fileExists(dir() + "/polkit.log") ? readFile(dir() + "/polkit.log") : "";
}

// Returns 0 when the helper is not running. The query itself does not start it, so a test can use
// this to see whether it has exited.
pid_t HelperBus::helperPid() const {
  if (_address.empty()) return 0;
  return static_cast<pid_t>(
      busQuery(_address, "GetConnectionUnixProcessID", "com.dovovur.Helper").value_or(0));
}

// Returns while the call is still under way, so a test can act in the meantime and collect the
// answer with result().
HelperCaller::HelperCaller(uid_t uid, const std::vector<std::string>& args) {
  std::vector<std::string> argv{kPython, kSupport + "/helper_call.py"};
  argv.insert(argv.end(), args.begin(), args.end());
  GSubprocessLauncher* launcher = childLauncher(G_SUBPROCESS_FLAGS_STDOUT_PIPE);
  _child = spawnChild(launcher, asUser(uid, argv));
  g_object_unref(launcher);
}

HelperCaller::~HelperCaller() {
  if (_child != nullptr) endChild(_child);
}

std::string HelperCaller::result() {
  if (_child == nullptr) return "";
  gchar* out = nullptr;
  // Blocks until the child has closed its output and ended, without running the test's loop.
  g_subprocess_communicate_utf8(_child, nullptr, nullptr, &out, nullptr, nullptr);
  std::string text = out != nullptr ? out : "";
  g_free(out);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

void HelperCaller::kill() {
  if (_child == nullptr) return;
  g_subprocess_force_exit(_child);
  // Waiting after the kill makes sure the process is gone when this returns.
  g_subprocess_wait(_child, nullptr, nullptr);
}

std::string callHelper(uid_t uid, const std::vector<std::string>& args) {
  return HelperCaller(uid, args).result();
}

std::string execAs(uid_t uid, const std::string& path) {
  // A successful exec replaces Python, so the output is then the program's own. A refused one
  // prints the error's name, such as EACCES when the user may not run the file.
  const char* script =
      "import errno, os, sys\n"
      "try:\n"
      "    os.execv(sys.argv[1], [sys.argv[1]])\n"
      "except OSError as e:\n"
      "    print(errno.errorcode[e.errno])\n";
  GSubprocessLauncher* launcher = childLauncher(G_SUBPROCESS_FLAGS_STDOUT_PIPE);
  GSubprocess* child = spawnChild(launcher, asUser(uid, {kPython, "-c", script, path}));
  g_object_unref(launcher);
  if (child == nullptr) return "";
  gchar* out = nullptr;
  g_subprocess_communicate_utf8(child, nullptr, nullptr, &out, nullptr, nullptr);
  std::string text = out != nullptr ? out : "";
  g_free(out);
  g_object_unref(child);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

uid_t firstUser() {
  return uidOf("nobody");
}

uid_t secondUser() {
  return uidOf("daemon");
}

// The folder is handed over as well as the file, so the user can replace or rename the file and
// not just rewrite it. For uid 1 the path ends in user-1/xray.
std::string placeUserFile(const std::string& dir, uid_t uid, const std::string& content) {
  const std::string folder = dir + "/user-" + std::to_string(uid);
  std::filesystem::create_directories(folder);
  const std::string path = folder + "/xray";
  writeFile(path, content);
  ::chmod(path.c_str(), 0755);
  ::chown(folder.c_str(), uid, uid);
  ::chown(path.c_str(), uid, uid);
  return path;
}

std::string sha256Of(const std::string& content) {
  // The length is passed explicitly, so content with zero bytes is hashed whole. The result is 64
  // lowercase hex digits.
  gchar* sum = g_compute_checksum_for_data(
      G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(content.data()), content.size());
  std::string text = sum;
  g_free(sum);
  return text;
}

}  // namespace zelk::test
