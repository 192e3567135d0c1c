/*
 * Gets the core its tunnel rights through a helper on the system bus, or through setcap when the
 * bus does not offer that helper. grant() picks the way; trustCore() opens and hashes the core,
 * then sends the helper that same descriptor with the digest. Each bus operation opens its own
 * connection and closes it after use. Digests are computed on a worker thread and kept in a
 * process-wide cache that fingerprint() and trustCore() share. In the optional messages returned
 * here, an empty one means success.
 */
#include "core/services/xray/core_grant.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <tuple>
#include <vector>

#include "core/async/gio.hpp"
#include "core/l10n/l10n.hpp"
#include "core/l10n/messages/grant_messages.hpp"
#include "core/services/xray/helper_interface.hpp"
#include "core/services/xray/xray_desktop_engine.hpp"

namespace zelk {
namespace {

// Long enough for the user to read a password dialog and answer it.
constexpr int kDialogWaitMs = 10 * 60 * 1000;

// A reply of the helper: its value, or the D-Bus error's name and message.
struct Reply {
  // One owned reference, released by the destructor; null means the call failed and the two
  // strings tell why.
  GVariant* value = nullptr;
  std::string errorName;
  std::string errorMessage;
  Reply() = default;
  // The source is left with null, so the reference is released once although the reply moves out
  // of the coroutine.
  Reply(Reply&& other) noexcept
      : value(std::exchange(other.value, nullptr)),
        errorName(std::move(other.errorName)),
        errorMessage(std::move(other.errorMessage)) {}
  // Assigning would have to release the value already held, so a Reply can be moved only into a
  // new object.
  Reply& operator=(Reply&&) = delete;
  ~Reply() {
    if (value != nullptr) g_variant_unref(value);
  }
};

Task<GObjectPtr<GDBusConnection>> openSystemBus() {
  // A connection of its own for each use: a grant is rare, and tests point
  // the system bus elsewhere between runs.
  GError* error = nullptr;
  // Returns an allocated string, copied to `where` and freed at once. The start closure captures
  // that copy by value, so it does not depend on this buffer.
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  if (address == nullptr) throwGError(error);
  const std::string where = address;
  g_free(address);
  // Named, not a temporary of the co_await: g++ 12 frees a temporary
  // closure's captures twice there.
  using Call = GioCall<GObjectPtr<GDBusConnection>>;
  const Call::Start start = [where](GCancellable* cancel, GAsyncReadyCallback ready,
                                    gpointer data) {
    // A connection made from an address is a plain peer link by default. MESSAGE_BUS_CONNECTION
    // makes GIO register with the bus (the Hello call), without which the bus would not route
    // calls to the helper.
    g_dbus_connection_new_for_address(
        where.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancel, ready, data);
  };
  const Call::Finish finish = [](GObject*, GAsyncResult* result, GError** error) {
    return adoptRef(g_dbus_connection_new_for_address_finish(result, error));
  };
  GObjectPtr<GDBusConnection> bus = co_await Call(start, finish);
  co_return bus;
}

// Starts the close without a callback and does not wait for it, so it can be called from plain
// code after the last reply.
void closeBus(GDBusConnection* bus) {
  g_dbus_connection_close(bus, nullptr, nullptr, nullptr);
}

// Calls `method` on `destination`; `fd` (when not -1) travels as handle 0.
Task<Reply> call(GDBusConnection* bus, const char* destination, const char* path,
                 const char* interface, const char* method, GVariant* parameters, int timeoutMs,
                 int fd = -1) {
  // The list takes a duplicate of `fd`, so the caller still owns and closes its own. The first
  // descriptor appended has index 0, which is the number an "h" argument in `parameters` must
  // hold.
  GUnixFDList* fds = nullptr;
  if (fd >= 0) {
    fds = g_unix_fd_list_new();
    g_unix_fd_list_append(fds, fd, nullptr);
  }
  // g_variant_new returns a floating reference that the D-Bus call would consume. Sinking it here
  // makes this coroutine an owner until the unref after the await.
  if (parameters != nullptr) g_variant_ref_sink(parameters);
  const GioCall<Reply>::Start start = [=](GCancellable* cancel, GAsyncReadyCallback ready,
                                          gpointer data) {
    g_dbus_connection_call_with_unix_fd_list(bus, destination, path, interface, method, parameters,
                                             nullptr, G_DBUS_CALL_FLAGS_NONE, timeoutMs, fds,
                                             cancel, ready, data);
  };
  // The GError slot of GioCall is left unset: a failed call comes back as a Reply with an error
  // name, so callers can tell the helper's refusals apart instead of catching IoError.
  const GioCall<Reply>::Finish finish = [](GObject* source, GAsyncResult* result, GError**) {
    Reply reply;
    GError* failure = nullptr;
    reply.value = g_dbus_connection_call_with_unix_fd_list_finish(G_DBUS_CONNECTION(source),
                                                                  nullptr, result, &failure);
    if (failure != nullptr) {
      // Null when the error did not come from the other side, such as a timeout; errorName is then
      // empty and messageOf falls through to its general message.
      gchar* name = g_dbus_error_get_remote_error(failure);
      reply.errorName = name != nullptr ? name : "";
      g_free(name);
      // Cuts the "GDBus.Error:name: " prefix, which would otherwise be shown to the user. The name
      // has to be read before this.
      g_dbus_error_strip_remote_error(failure);
      reply.errorMessage = failure->message;
      g_error_free(failure);
    }
    return reply;
  };
  Reply reply = co_await GioCall<Reply>(start, finish);
  if (parameters != nullptr) g_variant_unref(parameters);
  if (fds != nullptr) g_object_unref(fds);
  co_return reply;
}

Task<Reply> callHelper(GDBusConnection* bus, const char* method, GVariant* parameters,
                       int fd = -1) {
  // The wait is 600000 ms, since the helper may answer only after the user has dealt with a
  // dialog; the default D-Bus timeout is far shorter.
  return call(bus, helper::kBusName, helper::kObjectPath, helper::kInterface, method, parameters,
              kDialogWaitMs, fd);
}

std::optional<std::string> messageOf(const Reply& reply) {
  const auto& s = GrantMessages::current();
  // A value of whatever content counts as success. Names not listed below, the empty one included,
  // end in the general message with the error's own text.
  if (reply.value != nullptr) return std::nullopt;
  const std::string& name = reply.errorName;
  if (name == helper::kErrorNotAuthorized) return s.grantNotAuthorized;
  if (name == helper::kErrorBadFile) return s.grantBadFile;
  if (name == helper::kErrorDigestMismatch) return s.grantCoreChanged;
  if (name == helper::kErrorCancelled) return L10n::s().grantCancelled;
  return s.grantHelperFailed(reply.errorMessage);
}

// The access time is left out on purpose: reading the file to hash it may change it, and the
// identity would then not match itself.
FileIdentity identityOf(const struct stat& st) {
  return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

// Runs on a worker thread and touches only the task and its own descriptor, not the digest cache.
// Cancellation is looked at before each block of up to 1 MiB.
void hashInThread(GTask* task, gpointer, gpointer data, GCancellable* cancel) {
  const int fd = *static_cast<int*>(data);
  GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
  std::vector<char> buffer(1 << 20);
  off_t offset = 0;
  while (true) {
    if (g_task_return_error_if_cancelled(task)) {
      g_checksum_free(sum);
      return;
    }
    // pread with its own offset, because a duplicated descriptor shares the file position with the
    // original. The descriptor later sent to the helper is thus not left at the end of the file.
    const ssize_t n = pread(fd, buffer.data(), buffer.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, since freeing the checksum may change errno.
      const int error = errno;
      g_checksum_free(sum);
      g_task_return_new_error(task, G_IO_ERROR, g_io_error_from_errno(error), "%s",
                              g_strerror(error));
      return;
    }
    if (n == 0) break;
    offset += n;
    g_checksum_update(sum, reinterpret_cast<const guchar*>(buffer.data()), static_cast<gsize>(n));
  }
  (void)cancel;
  // The digest string belongs to `sum`, which is freed next, so the task gets a copy.
  g_task_return_pointer(task, g_strdup(g_checksum_get_string(sum)), g_free);
  g_checksum_free(sum);
}

// The digest of the file open at `fd`, on a worker thread.
Task<std::string> sha256Of(int fd) {
  // The worker reads from a duplicate, so it does not depend on the caller keeping `fd` open if
  // the wait ends early.
  const int copy = dup(fd);
  if (copy < 0) throw IoError(G_IO_ERROR, g_io_error_from_errno(errno), g_strerror(errno));
  const GioCall<std::string>::Start start = [copy](GCancellable* cancel, GAsyncReadyCallback ready,
                                                   gpointer data) {
    GTask* task = g_task_new(nullptr, cancel, ready, data);
    // The task owns the duplicate: this function closes it when the task is freed, whichever way
    // the hash ended.
    g_task_set_task_data(
        task, new int(copy), +[](gpointer fd) {
          close(*static_cast<int*>(fd));
          delete static_cast<int*>(fd);
        });
    g_task_run_in_thread(task, hashInThread);
    // The running thread holds its own reference to the task, so the one from g_task_new can go.
    g_object_unref(task);
  };
  const GioCall<std::string>::Finish finish = [](GObject*, GAsyncResult* result, GError** error) {
    gchar* text = static_cast<gchar*>(g_task_propagate_pointer(G_TASK(result), error));
    std::string sum = text != nullptr ? text : "";
    g_free(text);
    return sum;
  };
  std::string sum = co_await GioCall<std::string>(start, finish);
  co_return sum;
}

// Digests already computed, by the identity of the file they were made of.
std::map<std::tuple<dev_t, ino_t>, CoreFingerprint>& digestCache() {
  // One entry per device and inode, so a file changed in place replaces its old digest instead of
  // adding another.
  static std::map<std::tuple<dev_t, ino_t>, CoreFingerprint> cache;
  return cache;
}

Task<std::optional<CoreFingerprint>> fingerprintOf(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) co_return std::nullopt;
  // Taken before hashing. If the file is written meanwhile, the entry keeps the older times and
  // the next lookup hashes again.
  const FileIdentity identity = identityOf(st);
  auto& cache = digestCache();
  const auto key = std::make_tuple(identity.device, identity.inode);
  // The key only finds the entry; the whole identity must match too. After setcap the inode is the
  // same but ctime differs, so the file is hashed anew.
  if (auto found = cache.find(key); found != cache.end() && found->second.identity == identity) {
    co_return found->second;
  }
  const std::string sum = co_await sha256Of(fd);
  CoreFingerprint print{identity, sum};
  cache[key] = print;
  co_return print;
}

class Fd {
 public:
  explicit Fd(int fd) : _fd(fd) {}
  ~Fd() {
    if (_fd >= 0) close(_fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return _fd; }

 private:
  int _fd;
};

// With O_NOFOLLOW a link as the last part of the path fails with ELOOP, which trustCore reports on
// its own. O_NONBLOCK keeps the open from hanging on a FIFO, and O_NOCTTY keeps a terminal from
// becoming the controlling one.
int openCore(const std::string& path, int mode = O_RDONLY) {
  return open(path.c_str(), mode | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
}

}  // namespace

// timespec has no comparison of its own, so seconds and nanoseconds are compared one by one.
bool FileIdentity::operator==(const FileIdentity& other) const {
  return device == other.device && inode == other.inode && size == other.size &&
         modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
         changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
}

Task<bool> CoreGrant::helperPresent() {
  try {
    GObjectPtr<GDBusConnection> bus = co_await openSystemBus();
    Reply names = co_await call(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                "org.freedesktop.DBus", "ListActivatableNames", nullptr, -1);
    bool present = false;
    if (names.value != nullptr) {
      // The iterator is allocated by g_variant_get and must be freed, while "&s" lends each name
      // from the reply, so names are not freed.
      GVariantIter* iter = nullptr;
      const gchar* name = nullptr;
      g_variant_get(names.value, "(as)", &iter);
      while (g_variant_iter_next(iter, "&s", &name))
        present = present || g_strcmp0(name, helper::kBusName) == 0;
      g_variant_iter_free(iter);
    }
    closeBus(bus.get());
    co_return present;
  } catch (const IoError&) {
    // No reachable bus counts as no helper, which sends grant() to setcap.
    co_return false;
  }
}

Task<std::optional<std::string>> CoreGrant::grant(PrivilegedTools tools) {
  const bool present = co_await helperPresent();
  std::optional<std::string> answer;
  if (present) {
    // Once the helper is present its answer is final: a refusal is returned and setcap is not
    // tried after it.
    answer = co_await trustCore(CoreFiles::executablePath());
  } else {
    answer = co_await XrayDesktopEngine::grantLinuxCapabilities(std::move(tools));
  }
  co_return answer;
}

Task<std::optional<std::string>> CoreGrant::trustCore(std::string path) {
  const auto& s = L10n::s();
  const auto& texts = GrantMessages::current();
  GObjectPtr<GDBusConnection> bus;
  try {
    bus = co_await openSystemBus();
  } catch (const IoError& error) {
    co_return texts.grantHelperFailed(error.what());
  }
  std::optional<std::string> answer;
  // No descriptor or digest is sent for this exact path.
  if (path == helper::kPackagedCore) {
    answer = messageOf(co_await callHelper(bus.get(), "TrustPackagedCore", nullptr));
  } else {
    Fd core(openCore(path));
    struct stat st {};
    if (core.get() < 0) {
      // errno is still that of the open in openCore, as nothing between can change it.
      answer = errno == ELOOP ? s.grantRefusedSymlink(path) : s.coreNotFound;
    } else if (fstat(core.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
      answer = s.grantRefusedNotRegular(path);
    } else {
      std::optional<CoreFingerprint> print;
      try {
        print = co_await fingerprintOf(core.get());
      } catch (const IoError& error) {
        answer = texts.grantHelperFailed(error.what());
      }
      if (print) {
        // Handle 0 is the descriptor passed last. The helper receives the very file that was
        // hashed, so replacing the path in between does not change what it reads. `core` stays
        // open until the reply is in.
        answer = messageOf(co_await callHelper(
            bus.get(), "TrustCore", g_variant_new("(hs)", 0, print->sha256.c_str()), core.get()));
      }
    }
  }
  closeBus(bus.get());
  co_return answer;
}

Task<std::optional<TrustedCore>> CoreGrant::trustedCore() {
  try {
    GObjectPtr<GDBusConnection> bus = co_await openSystemBus();
    Reply reply = co_await callHelper(bus.get(), "TrustedCore", nullptr);
    // The reply owns its value, so it can be read after the connection is closed.
    closeBus(bus.get());
    if (reply.value == nullptr) co_return std::nullopt;
    const gchar* path = nullptr;
    const gchar* sha = nullptr;
    // Both pointers lead into the reply; TrustedCore copies them into strings before the reply is
    // released.
    g_variant_get(reply.value, "(&s&s)", &path, &sha);
    co_return TrustedCore{path, sha};
  } catch (const IoError&) {
    co_return std::nullopt;
  }
}

Task<std::optional<CoreFingerprint>> CoreGrant::fingerprint(std::string path) {
  Fd core(openCore(path));
  if (core.get() < 0) co_return std::nullopt;
  std::optional<CoreFingerprint> print;
  try {
    print = co_await fingerprintOf(core.get());
  } catch (const IoError&) {
  }
  co_return print;
}

Task<std::optional<std::string>> CoreGrant::swapCheck(std::string path,
                                                      std::optional<CoreFingerprint> before) {
  std::optional<CoreFingerprint> after = co_await fingerprint(path);
  // setcap changes only the file's ctime: the inode and the content must
  // be those the user was asked about.
  if (before && after && before->identity.device == after->identity.device &&
      before->identity.inode == after->identity.inode && before->sha256 == after->sha256) {
    co_return std::nullopt;
  }
  // Any write drops file capabilities: rewrite the first byte as it is.
  Fd core(openCore(path, O_RDWR));
  char first = 0;
  if (core.get() >= 0 && pread(core.get(), &first, 1, 0) == 1) {
    (void)!pwrite(core.get(), &first, 1, 0);
  }
  co_return GrantMessages::current().grantCoreSwapped(path);
}

}  // namespace zelk
