/*
 * Answers the helper's D-Bus calls. A Call object carries each one from onMethodCall through the
 * bus's credentials and polkit's answer to perform(), and ends in finish(), which counts it out.
 * Copies and tunnel DNS run on worker threads in between; sessions, records and replies stay on
 * the main loop. What a caller leaves in the system is recorded under its bus name, so that
 * Cleanup, the loss of that name or the next start can undo it. With no call and no session left,
 * an idle timer quits the loop.
 */
#include "helper/helper_service.hpp"

#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <utility>

#include "core/services/xray/helper_interface.hpp"
#include "helper/firewall.hpp"
#include "helper/tunnel_dns.hpp"

namespace zelk::helper {
namespace {

// GDBus checks incoming calls against this description before onMethodCall sees them, so the
// argument formats there must match it. A method added here also needs a branch in perform(),
// whose last else runs the cleanup.
constexpr const char* kIntrospection = R"(<node>
  <interface name="com.dovovur.Helper1">
    <method name="TrustCore">
      <arg name="core" type="h" direction="in"/>
      <arg name="sha256" type="s" direction="in"/>
      <arg name="path" type="s" direction="out"/>
    </method>
    <method name="TrustPackagedCore">
      <arg name="path" type="s" direction="out"/>
    </method>
    <method name="TrustedCore">
      <arg name="path" type="s" direction="out"/>
      <arg name="sha256" type="s" direction="out"/>
    </method>
    <method name="Cleanup"/>
    <method name="Block">
      <arg name="allowLocalNetwork" type="b" direction="in"/>
      <arg name="keepIfClientDies" type="b" direction="in"/>
    </method>
    <method name="Unblock"/>
    <method name="BlockState">
      <arg name="blocked" type="b" direction="out"/>
      <arg name="allowLocalNetwork" type="b" direction="out"/>
    </method>
    <method name="SetTunnelDns"/>
    <method name="RevertTunnelDns"/>
    <property name="Version" type="u" access="read"/>
  </interface>
</node>)";

// polkit's CheckAuthorization flag that lets it ask for a password.
constexpr guint32 kAllowUserInteraction = 1;

// The polkit action each method needs.
const char* actionOf(const std::string& method) {
  // Methods not named here, the read-only TrustedCore and BlockState among them, need the
  // protect-tunnel action.
  if (method == "TrustCore") return kActionTrustCore;
  if (method == "TrustPackagedCore") return kActionTrustPackagedCore;
  return kActionProtectTunnel;
}

void closeFd(int& fd) {
  // Leaves -1 behind, so closing the same field again, as the Call destructor does after
  // finishCopy(), does nothing.
  if (fd >= 0) close(std::exchange(fd, -1));
}

// These values of a table item go into the records and are read back by a later run that adopts a
// kept table, so changing them would misread it.
constexpr const char* kLan = "lan";
constexpr const char* kNoLan = "nolan";

bool isTable(ItemKind kind) {
  return kind == ItemKind::firewallTable || kind == ItemKind::keptFirewallTable;
}

}  // namespace

// What one bus name has going on. The session map and the caller's running calls share it, so it
// can outlive its place in the map until the last of those calls ends.
struct HelperService::Session {
  SessionKey key;
  guint watch = 0;
  // Turns false when the bus name vanishes. Steps that resume after a wait check it before they
  // leave anything in the system for a caller that is gone.
  bool alive = true;
  GCancellable* cancel = g_cancellable_new();
  // Calls between authorize() and finish(); the session stays in the map while this is above zero
  // and its caller is on the bus.
  int calls = 0;
  ~Session() {
    g_cancellable_cancel(cancel);
    g_object_unref(cancel);
    if (watch != 0) g_bus_unwatch_name(watch);
  }
};

// The state of one method call, with one owner at a time: a unique_ptr inside a step, and a raw
// pointer given to GLib between steps, which the next callback takes back. While a worker thread
// has it, the main loop leaves it alone.
struct HelperService::Call {
  HelperService* self;
  GDBusMethodInvocation* invocation;
  std::string method;
  std::string sender;
  uid_t uid = 0;
  pid_t pid = 0;
  int fd = -1;  // the core's descriptor, for TrustCore
  std::string sha256;
  bool allowLocalNetwork = false;  // Block
  bool keepIfClientDies = false;   // Block
  TunnelLink link;                 // SetTunnelDns
  std::shared_ptr<Session> session;
  // A copy under way and its outcome.
  TempCopy copy;
  // The file being copied: taken over from fd for TrustCore, opened by perform() for
  // TrustPackagedCore. It must stay open until the worker is done.
  int source = -1;
  std::optional<std::string> expected;
  std::string digest;
  // nullptr means success. The worker stores its failure here because an exception cannot cross to
  // the main loop. GrantError keeps only the pointer, so names must be strings that outlive the
  // exception.
  const char* errorName = nullptr;
  std::string errorMessage;

  ~Call() {
    closeFd(fd);
    closeFd(source);
    closeFd(copy.fd);
    if (invocation != nullptr) g_object_unref(invocation);
  }
  void replyError(const char* name, const std::string& message) {
    // Clearing invocation marks the call as answered: finish() sends its fallback error only while
    // it is set.
    g_dbus_method_invocation_return_dbus_error(std::exchange(invocation, nullptr), name,
                                               message.c_str());
  }
  void reply(GVariant* value) {
    g_dbus_method_invocation_return_value(std::exchange(invocation, nullptr), value);
  }
};

HelperService::HelperService(GDBusConnection* bus, HelperOptions options, GMainLoop* loop)
    : _bus(bus),
      _options(std::move(options)),
      _loop(loop),
      _store(_options.stateDir),
      _records(_options.runDir) {}

HelperService::~HelperService() {
  // The timer and the registration both hold a bare pointer to this object, so neither may outlive
  // it.
  if (_idleTimer != 0) g_source_remove(_idleTimer);
  if (_registration != 0) g_dbus_connection_unregister_object(_bus, _registration);
}

bool HelperService::start(GError** error) {
  // Runs before the object is registered, so no new call can add records or files while the old
  // ones are being removed.
  sweepAtStart();
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, error);
  if (node == nullptr) return false;
  static const GDBusInterfaceVTable vtable{
      &HelperService::onMethodCall, &HelperService::onGetProperty, nullptr, {}};
  _registration = g_dbus_connection_register_object(_bus, kObjectPath, node->interfaces[0], &vtable,
                                                    this, nullptr, error);
  g_dbus_node_info_unref(node);
  // Starts the timer at once, so a helper that nobody calls still exits.
  updateIdle();
  return _registration != 0;
}

// Every record on disk belongs to an earlier run of the helper and a session
// that is gone: its copies in progress died with it. A table the user asked to keep is
// adopted: it stays until a client blocks or unblocks.
void HelperService::sweepAtStart() {
  for (const SessionRecord& record : _records.all()) {
    if (record.key.busName == kKeptRecord) {
      g_message("Keeping the block that uid %u asked to keep", record.key.uid);
      continue;
    }
    g_message("Removing what session %s (uid %u) left", record.key.busName.c_str(), record.key.uid);
    // With sessionGone true, a table its user asked to keep moves to the kept record instead of
    // being removed, even if the helper died before the session ended.
    undo(record, true);
    _records.erase(record.key.busName);
  }
  // Also catches a temporary file whose run ended between begin() and the record that startCopy()
  // adds.
  _store.sweepTemporaries();
}

void HelperService::undo(const SessionRecord& record, bool sessionGone) {
  // Only the system is changed here; the callers erase the record or drop its items afterwards.
  // sessionGone matters for a kept table alone.
  for (const SessionItem& item : record.items) {
    switch (item.kind) {
      case ItemKind::tempFile:
        g_unlink(item.value.c_str());
        break;
      case ItemKind::keptFirewallTable:
        if (sessionGone) {
          g_message("Keeping uid %u's block after its session", record.key.uid);
          // Filed under a name that belongs to no session, so the caller can erase the session's
          // own record without losing the table's.
          _records.add({kKeptRecord, record.key.uid, 0, 0}, item);
          break;
        }
        [[fallthrough]];
      case ItemKind::firewallTable:
        // A refusal is only logged, so the remaining items are still undone.
        try {
          Firewall::unblock();
        } catch (const GrantError& error) {
          g_message("%s", error.what());
        }
        break;
      case ItemKind::linkDns:
        TunnelDns::revert(_bus, static_cast<int>(g_ascii_strtoll(item.value.c_str(), nullptr, 10)));
        break;
    }
  }
}

// The table is one for the whole system: whoever blocks or unblocks last
// owns it, and no older record may remove it later.
void HelperService::forgetTable() {
  for (const SessionRecord& record : _records.all()) {
    for (const SessionItem& item : record.items) {
      if (isTable(item.kind)) _records.drop(record.key.busName, item);
    }
  }
}

bool HelperService::tableAllowsLocalNetwork() const {
  for (const SessionRecord& record : _records.all()) {
    for (const SessionItem& item : record.items) {
      // The first table item found is enough: Block drops the older ones before it adds its own.
      if (isTable(item.kind)) return item.value == kLan;
    }
  }
  return false;
}

GVariant* HelperService::onGetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                       const gchar* property, GError**, gpointer) {
  if (g_strcmp0(property, "Version") == 0) return g_variant_new_uint32(kVersion);
  return nullptr;
}

void HelperService::onMethodCall(GDBusConnection* bus, const gchar* sender, const gchar*,
                                 const gchar*, const gchar* method, GVariant* parameters,
                                 GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<HelperService*>(data);
  auto call = std::make_unique<Call>();
  call->self = self;
  call->invocation = static_cast<GDBusMethodInvocation*>(g_object_ref(invocation));
  call->method = method;
  call->sender = sender != nullptr ? sender : "";
  // Counted before updateIdle(), which then stops a running idle timer for as long as this call
  // waits.
  ++self->_calls;
  self->updateIdle();

  if (call->method == "TrustCore") {
    gint32 index = -1;
    const gchar* sha = nullptr;
    // An "h" argument is an index into the message's descriptor list, not a descriptor, and the
    // caller chooses it, hence the range check below. The "&s" text is borrowed from parameters
    // and copied at once.
    g_variant_get(parameters, "(h&s)", &index, &sha);
    call->sha256 = sha;
    GUnixFDList* fds =
        g_dbus_message_get_unix_fd_list(g_dbus_method_invocation_get_message(invocation));
    if (fds != nullptr && index >= 0 && index < g_unix_fd_list_get_length(fds)) {
      // The list hands out a duplicate, which the Call owns and closes.
      call->fd = g_unix_fd_list_get(fds, index, nullptr);
    }
    // Refused before polkit is asked, so malformed arguments never bring up a password dialog. No
    // session is attached yet, and finish() allows for that.
    if (call->fd < 0 || !CoreStore::isSha256(call->sha256)) {
      call->replyError("org.freedesktop.DBus.Error.InvalidArgs",
                       "expected a descriptor and 64 lower-case hexadecimal digits");
      self->finish(std::move(call));
      return;
    }
  } else if (call->method == "Block") {
    gboolean allow = FALSE, keep = FALSE;
    g_variant_get(parameters, "(bb)", &allow, &keep);
    call->allowLocalNetwork = allow;
    call->keepIfClientDies = keep;
  }
  Call* raw = call.release();
  // The uid and pid come from the bus daemon rather than from anything the caller sends; the uid
  // later selects whose folder in the store is used.
  g_dbus_connection_call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus", "GetConnectionCredentials",
                         g_variant_new("(s)", raw->sender.c_str()), G_VARIANT_TYPE("(a{sv})"),
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &HelperService::onCredentials, raw);
}

void HelperService::onCredentials(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Call> call(static_cast<Call*>(data));
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
  bool known = false;
  if (reply != nullptr) {
    GVariant* credentials = g_variant_get_child_value(reply, 0);
    guint32 uid = 0, pid = 0;
    // Both must be present. If either is missing, the call is refused rather than carried on with
    // a uid of 0.
    known = g_variant_lookup(credentials, "UnixUserID", "u", &uid) &&
            g_variant_lookup(credentials, "ProcessID", "u", &pid);
    call->uid = uid;
    call->pid = static_cast<pid_t>(pid);
    g_variant_unref(credentials);
    g_variant_unref(reply);
  }
  HelperService* self = call->self;
  if (!known) {
    call->replyError(kErrorNotAuthorized, "the bus did not say who the caller is");
    self->finish(std::move(call));
    return;
  }
  self->authorize(std::move(call));
}

void HelperService::authorize(std::unique_ptr<Call> call) {
  // TrustedCore only reads the store and leaves nothing to undo, so it gets no session. Later
  // steps must therefore allow for a null one.
  if (call->method != "TrustedCore") call->session = sessionFor(call->sender);
  if (call->session) {
    // Counted before the wait for polkit, so that another call of the same caller that finishes
    // meanwhile does not drop the session.
    ++call->session->calls;
    // sessionFor() knows only the bus name, so a pid of 0 marks a key not yet filled in. It must
    // be complete before perform() files records under it.
    if (call->session->key.pid == 0) {
      call->session->key = {call->sender, call->uid, call->pid,
                            SessionRecords::processStartTime(call->pid)};
    }
  }
  GVariantBuilder details;
  g_variant_builder_init(&details, G_VARIANT_TYPE("a{sv}"));
  // Polkit is given the bus name rather than the pid, since a pid could pass to another process
  // while the dialog is open.
  g_variant_builder_add(&details, "{sv}", "name", g_variant_new_string(call->sender.c_str()));
  GVariant* subject = g_variant_new("(sa{sv})", "system-bus-name", &details);
  GVariantBuilder none;
  g_variant_builder_init(&none, G_VARIANT_TYPE("a{ss}"));
  GVariant* arguments = g_variant_new("(@(sa{sv})sa{ss}us)", subject, actionOf(call->method), &none,
                                      kAllowUserInteraction, "");
  // No time-out: a password dialog waits for the user.
  g_dbus_connection_call(_bus, "org.freedesktop.PolicyKit1",
                         "/org/freedesktop/PolicyKit1/Authority",
                         "org.freedesktop.PolicyKit1.Authority", "CheckAuthorization", arguments,
                         G_VARIANT_TYPE("((bba{ss}))"), G_DBUS_CALL_FLAGS_NONE, G_MAXINT, nullptr,
                         &HelperService::onAuthorization, call.release());
}

void HelperService::onAuthorization(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Call> call(static_cast<Call*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  gboolean authorized = FALSE, challenge = FALSE;
  std::string why;
  if (reply != nullptr) {
    g_variant_get(reply, "((bba{ss}))", &authorized, &challenge, nullptr);
    g_variant_unref(reply);
    if (!authorized) why = challenge ? "authentication is required" : "polkit refused";
  } else {
    why = std::string("polkit did not answer: ") + error->message;
    g_error_free(error);
  }
  HelperService* self = call->self;
  if (!authorized) {
    g_message("uid %u: %s refused (%s)", call->uid, call->method.c_str(), why.c_str());
    call->replyError(kErrorNotAuthorized, "Not authorized: " + why);
    self->finish(std::move(call));
    return;
  }
  self->perform(std::move(call));
}

void HelperService::perform(std::unique_ptr<Call> call) {
  // The caller may have left while the dialog was open. Nothing is changed then, and finish()
  // sends the fallback error.
  if (call->session && !call->session->alive) {
    finish(std::move(call));
    return;
  }
  try {
    if (call->method == "TrustCore") {
      CoreStore::checkSource(call->fd);
      // Taken out of the Call only after the check: if that throws, fd still holds the descriptor
      // and the destructor closes it.
      const int source = std::exchange(call->fd, -1);
      // Copied out first, because the Call itself is moved away in the next statement.
      std::string expected = call->sha256;
      startCopy(std::move(call), source, std::move(expected));
    } else if (call->method == "TrustPackagedCore") {
      // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
      const int source =
          open(_options.packageCore.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
      if (source < 0) {
        throw GrantError(kErrorBadFile, _options.packageCore + ": " + g_strerror(errno));
      }
      // No Call owns this descriptor until startCopy(), so a failed check has to close it here.
      try {
        CoreStore::checkPackaged(source);
      } catch (...) {
        close(source);
        throw;
      }
      startCopy(std::move(call), source, std::nullopt);
    } else if (call->method == "TrustedCore") {
      const std::optional<TrustedCopy> trusted = _store.trusted(call->uid);
      if (!trusted) throw GrantError(kErrorNoTrustedCore, "no core is trusted for this user");
      call->reply(g_variant_new("(ss)", trusted->path.c_str(), trusted->sha256.c_str()));
      finish(std::move(call));
    } else if (call->method == "Block") {
      // The table changes before the records do: if nftables refuses, the old table and the record
      // describing it both stand. Dropping the older items, a kept one included, then leaves this
      // session as the owner.
      Firewall::block(call->allowLocalNetwork);
      forgetTable();
      _records.add(call->session->key,
                   {call->keepIfClientDies ? ItemKind::keptFirewallTable : ItemKind::firewallTable,
                    call->allowLocalNetwork ? kLan : kNoLan});
      g_message("uid %u: traffic outside the tunnel blocked", call->uid);
      call->reply(g_variant_new("()"));
      finish(std::move(call));
    } else if (call->method == "Unblock") {
      Firewall::unblock();
      forgetTable();
      g_message("uid %u: traffic outside the tunnel let through", call->uid);
      call->reply(g_variant_new("()"));
      finish(std::move(call));
    } else if (call->method == "BlockState") {
      const bool blocked = Firewall::blocked();
      // The second value is true only with a table in place, so a record whose table is gone gives
      // (false, false).
      call->reply(g_variant_new("(bb)", blocked, blocked && tableAllowsLocalNetwork()));
      finish(std::move(call));
    } else if (call->method == "SetTunnelDns") {
      // Looked up now and stored in the Call, so the worker, the record and a later revert all use
      // the same link index.
      const std::optional<TunnelLink> link = TunnelDns::find();
      if (!link) throw GrantError(kErrorNoTunnel, "the tunnel's device is not there");
      call->link = *link;
      startTunnelDns(std::move(call));
    } else if (call->method == "RevertTunnelDns") {
      revertTunnelDns(*call);
      call->reply(g_variant_new("()"));
      finish(std::move(call));
    } else {
      cleanup(*call);
      call->reply(g_variant_new("()"));
      finish(std::move(call));
    }
  } catch (const GrantError& error) {
    // Null once the call was handed on to a step that answers for itself; only a call still held
    // here gets its error from this place.
    if (call) {
      call->replyError(error.name(), error.what());
      finish(std::move(call));
    }
  }
}

void HelperService::startCopy(std::unique_ptr<Call> call, int source,
                              std::optional<std::string> expected) {
  call->source = source;
  call->expected = std::move(expected);
  // perform() has given the call away and finds its own pointer null, so a failure of begin() has
  // to be answered here. The Call already owns source and closes it.
  try {
    call->copy = _store.begin(call->uid);
  } catch (const GrantError& error) {
    call->replyError(error.name(), error.what());
    finish(std::move(call));
    return;
  }
  // Recorded before a byte is written: if the helper dies mid-copy, its next
  // start finds the file.
  _records.add(call->session->key, {ItemKind::tempFile, call->copy.path});
  Call* raw = call.release();
  // The task holds its own reference to the token, so cleanup() can cancel and replace the
  // session's while this copy runs.
  GTask* task = g_task_new(nullptr, raw->session->cancel, &HelperService::onCopied, raw);
  g_task_set_task_data(task, raw, nullptr);
  g_task_run_in_thread(
      task, +[](GTask* task, gpointer, gpointer data, GCancellable* cancel) {
        auto* call = static_cast<Call*>(data);
        try {
          call->digest =
              CoreStore::fill(call->source, call->copy, call->uid, call->expected, cancel);
        } catch (const GrantError& error) {
          call->errorName = error.name();
          call->errorMessage = error.what();
        }
        // Says only that the worker is done. The outcome travels in the Call, which is why
        // onCopied() ignores the task's result.
        g_task_return_boolean(task, TRUE);
      });
  g_object_unref(task);
}

void HelperService::onCopied(GObject*, GAsyncResult*, gpointer data) {
  std::unique_ptr<Call> call(static_cast<Call*>(data));
  call->self->finishCopy(std::move(call));
}

void HelperService::finishCopy(std::unique_ptr<Call> call) {
  closeFd(call->source);
  const SessionItem item{ItemKind::tempFile, call->copy.path};
  // The copy may have succeeded just as the caller left. It is turned into a failure here, so that
  // it is removed below instead of installed.
  if (call->errorName == nullptr && !call->session->alive) {
    call->errorName = kErrorCancelled;
    call->errorMessage = "the caller went away";
  }
  if (call->errorName == nullptr) {
    try {
      const TrustedCopy copy = _store.install(call->copy.path, call->digest, call->uid);
      g_message("uid %u: trusted core %s", call->uid, copy.sha256.c_str());
      call->reply(g_variant_new("(s)", copy.path.c_str()));
    } catch (const GrantError& error) {
      call->errorName = error.name();
      call->errorMessage = error.what();
    }
  }
  if (call->errorName != nullptr) {
    // The file may be gone already if undo() removed it for a cleanup or an ended session; the
    // unlink then has nothing to do.
    g_unlink(call->copy.path.c_str());
    g_message("uid %u: %s refused (%s)", call->uid, call->method.c_str(),
              call->errorMessage.c_str());
    call->replyError(call->errorName, call->errorMessage);
  }
  // Dropped only after the file was renamed or unlinked, and before finish(), which looks at the
  // records to decide whether the session is over.
  _records.drop(call->sender, item);
  finish(std::move(call));
}

// Resolved's calls wait for its answers: they run off the loop, so other
// callers are not held up.
void HelperService::startTunnelDns(std::unique_ptr<Call> call) {
  Call* raw = call.release();
  // No cancellation token is given: apply() is not interrupted when the session ends, and
  // finishTunnelDns() deals with that case afterwards.
  GTask* task = g_task_new(
      nullptr, nullptr,
      +[](GObject*, GAsyncResult*, gpointer data) {
        std::unique_ptr<Call> call(static_cast<Call*>(data));
        call->self->finishTunnelDns(std::move(call));
      },
      raw);
  g_task_set_task_data(task, raw, nullptr);
  g_task_run_in_thread(
      task, +[](GTask* task, gpointer, gpointer data, GCancellable*) {
        auto* call = static_cast<Call*>(data);
        try {
          TunnelDns::apply(call->self->_bus, call->link);
        } catch (const GrantError& error) {
          call->errorName = error.name();
          call->errorMessage = error.what();
        }
        g_task_return_boolean(task, TRUE);
      });
  g_object_unref(task);
}

void HelperService::finishTunnelDns(std::unique_ptr<Call> call) {
  if (call->errorName == nullptr && !call->session->alive) {
    // Its session ended meanwhile: nobody is left to revert the link later.
    TunnelDns::revert(_bus, call->link.index);
    call->errorName = kErrorCancelled;
    call->errorMessage = "the caller went away";
  }
  if (call->errorName != nullptr) {
    g_message("uid %u: tunnel DNS not set (%s)", call->uid, call->errorMessage.c_str());
    call->replyError(call->errorName, call->errorMessage);
    finish(std::move(call));
    return;
  }
  // A link of an earlier core start is gone; only the current one is kept.
  if (auto record = _records.find(call->sender)) {
    for (const SessionItem& item : record->items) {
      if (item.kind == ItemKind::linkDns) _records.drop(call->sender, item);
    }
  }
  // The index is stored as decimal text, link 7 as "7", and parsed back by undo() and
  // revertTunnelDns().
  _records.add(call->session->key, {ItemKind::linkDns, std::to_string(call->link.index)});
  g_message("uid %u: DNS through the tunnel's link %d", call->uid, call->link.index);
  call->reply(g_variant_new("()"));
  finish(std::move(call));
}

void HelperService::revertTunnelDns(const Call& call) {
  std::optional<int> current;
  if (auto link = TunnelDns::find()) current = link->index;
  if (auto record = _records.find(call.sender)) {
    for (const SessionItem& item : record->items) {
      if (item.kind != ItemKind::linkDns) continue;
      const int index = static_cast<int>(g_ascii_strtoll(item.value.c_str(), nullptr, 10));
      // The current link is skipped here and reverted once at the end. With 7 recorded and 9
      // current, 7 goes first and then 9; with 9 in both, 9 is reverted once. With no tunnel
      // device, current is empty and differs from any index, so the recorded link is still
      // reverted.
      if (index != current) TunnelDns::revert(_bus, index);
      _records.drop(call.sender, item);
    }
  }
  if (current) TunnelDns::revert(_bus, *current);
}

// Undoes what the caller's session holds: copies it has under way stop and
// leave nothing behind; its table and link DNS go.
void HelperService::cleanup(const Call& call) {
  if (call.session) {
    // Copies under way hold the old token; later calls get a fresh one.
    g_cancellable_cancel(call.session->cancel);
    g_object_unref(call.session->cancel);
    call.session->cancel = g_cancellable_new();
  }
  auto record = _records.find(call.sender);
  if (!record) return;
  // The caller is still there and asks for the removal itself, so sessionGone is false and even a
  // table marked to be kept goes.
  undo(*record, false);
  // Copies under way drop their own items when they stop.
  for (const SessionItem& item : record->items) {
    if (item.kind != ItemKind::tempFile) _records.drop(call.sender, item);
  }
}

std::shared_ptr<HelperService::Session> HelperService::sessionFor(const std::string& busName) {
  auto found = _sessions.find(busName);
  if (found != _sessions.end()) return found->second;
  auto session = std::make_shared<Session>();
  session->key.busName = busName;
  struct Watch {
    HelperService* self;
    std::string name;
  };
  // GLib also calls the vanished handler when the name has no owner at the outset, so a caller
  // that left before the watch began is noticed too.
  session->watch = g_bus_watch_name_on_connection(
      _bus, busName.c_str(), G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
      +[](GDBusConnection*, const gchar*, gpointer data) {
        auto* watch = static_cast<Watch*>(data);
        watch->self->sessionVanished(watch->name);
      },
      new Watch{this, busName}, +[](gpointer data) { delete static_cast<Watch*>(data); });
  _sessions.emplace(busName, session);
  return session;
}

void HelperService::sessionVanished(const std::string& busName) {
  auto found = _sessions.find(busName);
  if (found == _sessions.end()) return;
  // Held to the end of this function: the session owns the watch, and busName refers to a string
  // that belongs to the watch.
  std::shared_ptr<Session> session = found->second;
  _sessions.erase(found);
  // Set before anything is undone; copies and DNS changes still on a worker see it when they
  // return to the loop and take back their own results.
  session->alive = false;
  g_cancellable_cancel(session->cancel);
  if (auto record = _records.find(busName)) {
    g_message("Session %s (uid %u) ended: removing what it left", busName.c_str(), record->key.uid);
    undo(*record, true);
    _records.erase(busName);
  }
  updateIdle();
}

void HelperService::finish(std::unique_ptr<Call> call) {
  // A safeguard for paths that end without a reply, such as perform() finding the session gone:
  // the caller still gets an error instead of waiting.
  if (call->invocation != nullptr) {
    call->replyError(kErrorFailed, "the call ended without an answer");
  }
  if (call->session) {
    --call->session->calls;
    // A session that holds nothing and waits for nothing is over.
    if (call->session->calls == 0 && call->session->alive && !_records.find(call->sender)) {
      _sessions.erase(call->sender);
    }
  }
  --_calls;
  // Closes the call's descriptors and may release the last hold on its session, which then stops
  // watching the bus name.
  call.reset();
  updateIdle();
}

void HelperService::updateIdle() {
  // Every call of this function restarts the wait, so idleSeconds counts from the last change and
  // not from the first quiet moment.
  if (_idleTimer != 0) {
    g_source_remove(_idleTimer);
    _idleTimer = 0;
  }
  // An open session keeps the helper running even with no call under way. A table kept after its
  // session does not; the next start adopts it from the records.
  if (_calls > 0 || !_sessions.empty()) return;
  _idleTimer = g_timeout_add_seconds(
      static_cast<guint>(_options.idleSeconds),
      +[](gpointer data) {
        auto* self = static_cast<HelperService*>(data);
        // The source ends with this callback, so its id is cleared to keep the destructor and
        // updateIdle() from removing it again.
        self->_idleTimer = 0;
        g_message("Idle: exiting");
        g_main_loop_quit(self->_loop);
        return G_SOURCE_REMOVE;
      },
      this);
}

}  // namespace zelk::helper
