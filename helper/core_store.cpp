/*
 * Keeps a root-owned copy of the core for each user, one folder per SHA-256 digest, with the
 * capabilities the tunnel needs. An installation runs in order: check the source descriptor, begin
 * a temporary file in the user's folder, fill it while hashing, then install it under its digest.
 * A small key file there names the current and the previous digest, and it is what trusted() reads
 * to find the copy to run. Failures are thrown as GrantError, while an unreadable key file or
 * folder counts as empty.
 */
#include "helper/core_store.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "core/services/xray/helper_interface.hpp"

namespace zelk::helper {
namespace {

// The leading dot keeps a temporary name from ever passing isSha256, so install's clean-up of old
// digests skips these files and sweepTemporaries finds them by this prefix.
constexpr const char* kTempPrefix = ".xray-";
constexpr const char* kTrustedFile = "trusted";
constexpr const char* kGroup = "Trusted";

// A nonzero `error` is an errno value whose text is appended; callers must save errno first if
// another call could change it.
[[noreturn]] void fail(const char* name, const std::string& what, int error = 0) {
  throw GrantError(name, error == 0 ? what : what + ": " + g_strerror(error));
}

// A POSIX ACL in the kernel's extended-attribute form: u::rwx,u:{uid}:r-x,
// g::---,m::r-x,o::---. The mask is what lets the named entry through; mode
// bits alone would cancel it.
std::string userAcl(uid_t uid) {
  // The fields take 2 + 2 + 4 bytes without padding, so the array can be copied as it lies: five
  // entries after the 4-byte version make 44 bytes. The entries must stay in this tag order, which
  // the kernel checks.
  struct Entry {
    uint16_t tag, perm;
    uint32_t id;
  };
  // Fills the id of entries that name no particular user or group.
  constexpr uint32_t kUndefined = 0xFFFFFFFFu;
  const std::array<Entry, 5> entries{{{0x01, 7, kUndefined},
                                      {0x02, 5, static_cast<uint32_t>(uid)},
                                      {0x04, 0, kUndefined},
                                      {0x10, 5, kUndefined},
                                      {0x20, 0, kUndefined}}};
  std::string value(4 + entries.size() * 8, '\0');
  const uint32_t version = 2;
  std::memcpy(value.data(), &version, 4);
  std::memcpy(value.data() + 4, entries.data(), entries.size() * 8);
  return value;
}

// File capabilities (struct vfs_cap_data, revision 2): the tunnel's network
// capabilities, permitted and effective at exec.
std::string tunnelCapabilities() {
  constexpr uint32_t kRevision2 = 0x02000000u, kEffective = 0x000001u;
  constexpr uint32_t kNetBindService = 10, kNetAdmin = 12, kNetRaw = 13;
  // The words are the revision with the effective flag, then permitted and inheritable for
  // capabilities 0 to 31, then the same pair for the higher ones. Bits 12, 13 and 10 give 4096 +
  // 8192 + 1024 = 0x3400 as the permitted set; nothing is inheritable.
  const std::array<uint32_t, 5> data{kRevision2 | kEffective,
                                     (1u << kNetAdmin) | (1u << kNetRaw) | (1u << kNetBindService),
                                     0, 0, 0};
  return std::string(reinterpret_cast<const char*>(data.data()), sizeof(data));
}

void setXattr(int fd, const char* name, const std::string& value, const std::string& what) {
  if (fsetxattr(fd, name, value.data(), value.size(), 0) != 0) {
    fail(kErrorFailed, what, errno);
  }
}

// Root's folder that only `uid` (and root) may enter and list.
void makeUserFolder(const std::string& path, uid_t uid) {
  // An existing folder is accepted and gets its owner, mode and ACL set again. The open that
  // follows refuses a symbolic link or a non-folder under that name, and the later steps work on
  // the descriptor, not on the path.
  if (g_mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) fail(kErrorFailed, path, errno);
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) fail(kErrorFailed, path, errno);
  // The mode comes before the ACL: on a file with an ACL, chmod rewrites the mask, and 0700 would
  // set it to nothing and shut the user out.
  const bool owned = fchown(fd, 0, 0) == 0 && fchmod(fd, 0700) == 0;
  // Saved because close may overwrite errno.
  const int error = errno;
  if (!owned) {
    close(fd);
    fail(kErrorFailed, path, error);
  }
  try {
    setXattr(fd, "system.posix_acl_access", userAcl(uid), path);
  } catch (...) {
    close(fd);
    throw;
  }
  close(fd);
}

// Makes a rename inside the folder durable. Best effort: a failure is ignored and the installation
// goes on.
void syncFolder(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// write may take fewer bytes than asked, so the loop moves on by what was written and repeats an
// interrupted call.
void writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(kErrorFailed, "write", errno);
    data += n;
    size -= static_cast<size_t>(n);
  }
}

std::vector<std::string> entries(const std::string& folder) {
  std::vector<std::string> names;
  GDir* dir = g_dir_open(folder.c_str(), 0, nullptr);
  if (dir == nullptr) return names;
  while (const char* name = g_dir_read_name(dir)) names.emplace_back(name);
  g_dir_close(dir);
  return names;
}

// rmdir removes only an empty folder, so one that holds anything besides the copy stays.
void removeCopy(const std::string& folder) {
  g_unlink((folder + "/xray").c_str());
  g_rmdir(folder.c_str());
}

struct Trusted {
  std::string current, previous;
};

// A missing file or key, or a value that is no digest, leaves the field empty. What comes back is
// therefore fit to be used as a folder name.
Trusted readTrusted(const std::string& file) {
  Trusted trusted;
  GKeyFile* keys = g_key_file_new();
  if (g_key_file_load_from_file(keys, file.c_str(), G_KEY_FILE_NONE, nullptr)) {
    for (auto [key, field] :
         {std::pair{"Current", &trusted.current}, std::pair{"Previous", &trusted.previous}}) {
      if (gchar* value = g_key_file_get_string(keys, kGroup, key, nullptr)) {
        if (CoreStore::isSha256(value)) *field = value;
        g_free(value);
      }
    }
  }
  g_key_file_free(keys);
  return trusted;
}

// The file is replaced as a whole, so a reader finds either the old pair or the new one, not a
// half-written file.
void writeTrusted(const std::string& file, const Trusted& trusted) {
  GKeyFile* keys = g_key_file_new();
  g_key_file_set_string(keys, kGroup, "Current", trusted.current.c_str());
  if (!trusted.previous.empty()) {
    g_key_file_set_string(keys, kGroup, "Previous", trusted.previous.c_str());
  }
  gsize length = 0;
  gchar* text = g_key_file_to_data(keys, &length, nullptr);
  g_key_file_free(keys);
  GError* error = nullptr;
  const bool written = g_file_set_contents_full(file.c_str(), text, static_cast<gssize>(length),
                                                G_FILE_SET_CONTENTS_CONSISTENT, 0600, &error);
  g_free(text);
  if (!written) {
    const std::string message = error->message;
    g_error_free(error);
    fail(kErrorFailed, message);
  }
}

}  // namespace

CoreStore::CoreStore(std::string stateDir) : _root(std::move(stateDir)) {}

// Lowercase hex only, the form GChecksum gives, so one digest has one spelling and one folder.
bool CoreStore::isSha256(const std::string& text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!g_ascii_isdigit(c) && (c < 'a' || c > 'f')) return false;
  }
  return true;
}

void CoreStore::checkSource(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  // O_PATH descriptors cannot be read from, and write-only ones are refused too; read-write is
  // accepted.
  if (flags < 0 || (flags & O_PATH) != 0 || (flags & O_ACCMODE) == O_WRONLY) {
    fail(kErrorBadFile, "the descriptor is not open for reading");
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) fail(kErrorBadFile, "fstat", errno);
  if (!S_ISREG(st.st_mode)) fail(kErrorBadFile, "not a regular file");
  if (st.st_size > kMaxCoreBytes) fail(kErrorBadFile, "larger than 256 MiB");
}

void CoreStore::checkPackaged(int fd) {
  checkSource(fd);
  struct stat st {};
  fstat(fd, &st);
  // Stricter than checkSource: the file must belong to root and be writable by neither group nor
  // others.
  if (st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    fail(kErrorBadFile, "the package's core is not root's alone");
  }
}

std::string CoreStore::userDir(uid_t uid) const {
  return _root + "/cores/" + std::to_string(uid);
}

// The temporary file lies in the user's own folder, on the same file system as its final place, so
// install can simply rename it. The caller receives the open descriptor along with the path.
TempCopy CoreStore::begin(uid_t uid) const {
  const std::string cores = _root + "/cores";
  if (g_mkdir_with_parents(cores.c_str(), 0755) != 0) fail(kErrorFailed, cores, errno);
  // Others may pass through to their own folder, not list whose are here.
  g_chmod(cores.c_str(), 0711);
  makeUserFolder(userDir(uid), uid);
  std::string path = userDir(uid) + "/" + kTempPrefix + "XXXXXX";
  // Replaces the X's in `path` itself, so the returned path is the real name.
  const int fd = g_mkstemp_full(path.data(), O_WRONLY | O_CLOEXEC, 0700);
  if (fd < 0) fail(kErrorFailed, path, errno);
  return {path, fd};
}

std::string CoreStore::fill(int source, TempCopy& copy, uid_t uid,
                            const std::optional<std::string>& expected, GCancellable* cancel) {
  // Takes the descriptor over from `copy`, since every way out of this function closes it; the -1
  // left behind prevents a second close. On failure the file itself is not removed here.
  const int fd = std::exchange(copy.fd, -1);
  std::unique_ptr<GChecksum, decltype(&g_checksum_free)> sum(g_checksum_new(G_CHECKSUM_SHA256),
                                                             g_checksum_free);
  try {
    std::vector<char> buffer(1 << 20);
    long long offset = 0;
    while (true) {
      if (g_cancellable_is_cancelled(cancel)) fail(kErrorCancelled, "cancelled");
      // Reads at its own offset, so neither the descriptor's current position nor another user of
      // it matters.
      const ssize_t n = pread(source, buffer.data(), buffer.size(), offset);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) fail(kErrorBadFile, "read", errno);
      if (n == 0) break;
      offset += n;
      // The file may grow after it was checked.
      if (offset > kMaxCoreBytes) fail(kErrorBadFile, "larger than 256 MiB");
      // The bytes hashed are the very bytes written, so the digest describes the copy even if the
      // source changes meanwhile.
      g_checksum_update(sum.get(), reinterpret_cast<const guchar*>(buffer.data()),
                        static_cast<gsize>(n));
      writeAll(fd, buffer.data(), static_cast<size_t>(n));
    }
    const std::string digest = g_checksum_get_string(sum.get());
    // Without an expected digest any content passes, and the caller learns its digest from the
    // return value.
    if (expected && digest != *expected) {
      fail(kErrorDigestMismatch, "the file's content is not the one whose digest was given");
    }
    if (fsync(fd) != 0) fail(kErrorFailed, "fsync", errno);
    if (fchown(fd, 0, 0) != 0 || fchmod(fd, 0700) != 0) fail(kErrorFailed, copy.path, errno);
    setXattr(fd, "system.posix_acl_access", userAcl(uid), copy.path);
    // Last: a change of owner clears file capabilities.
    setXattr(fd, "security.capability", tunnelCapabilities(), copy.path);
    close(fd);
    return digest;
  } catch (...) {
    close(fd);
    throw;
  }
}

TrustedCopy CoreStore::install(const std::string& tempPath, const std::string& sha256,
                               uid_t uid) const {
  const std::string user = userDir(uid);
  const std::string folder = user + "/" + sha256;
  makeUserFolder(folder, uid);
  const std::string path = folder + "/xray";
  // Replaces a copy already there in one step. The rename comes before the key file is written, so
  // Current does not name a digest whose copy is not yet in place.
  if (g_rename(tempPath.c_str(), path.c_str()) != 0) fail(kErrorFailed, path, errno);
  syncFolder(folder);
  syncFolder(user);

  Trusted trusted = readTrusted(user + "/" + kTrustedFile);
  // With Current A and Previous B, installing C gives Current C and Previous A, and the loop below
  // deletes B. Installing A again skips this block; otherwise Previous would become A too and B
  // would be lost.
  if (trusted.current != sha256) {
    trusted.previous = trusted.current;
    trusted.current = sha256;
    writeTrusted(user + "/" + kTrustedFile, trusted);
  }
  for (const std::string& name : entries(user)) {
    // The digest test also spares the key file and unfinished temporary files in the same folder.
    if (isSha256(name) && name != trusted.current && name != trusted.previous) {
      removeCopy(user + "/" + name);
    }
  }
  return {path, sha256};
}

std::optional<TrustedCopy> CoreStore::trusted(uid_t uid) const {
  const Trusted trusted = readTrusted(userDir(uid) + "/" + kTrustedFile);
  if (trusted.current.empty()) return std::nullopt;
  const std::string path = userDir(uid) + "/" + trusted.current + "/xray";
  struct stat st {};
  // lstat does not follow links, so a symbolic link in the copy's place counts as no copy, as does
  // a file not owned by root.
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0) return std::nullopt;
  return TrustedCopy{path, trusted.current};
}

// Removes the leftovers of interrupted copies for all users. It cannot tell a leftover from a copy
// in progress, so it must not run between begin and install, whose rename would then fail.
void CoreStore::sweepTemporaries() const {
  const std::string cores = _root + "/cores";
  for (const std::string& user : entries(cores)) {
    for (const std::string& name : entries(cores + "/" + user)) {
      if (g_str_has_prefix(name.c_str(), kTempPrefix)) {
        g_unlink((cores + "/" + user + "/" + name).c_str());
      }
    }
  }
}

}  // namespace zelk::helper
