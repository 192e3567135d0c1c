/*
 * Finds the core executable, tells whether it carries the tunnel's capabilities and decides
 * whether they may be given to it. state() first tests that the file exists, then reads its
 * extended attribute through hasCapabilities, which leaves the parsing of the bytes to
 * capabilitiesCover. grantRefusal is a separate check of type, owner and mode that reports the
 * first rule broken, in some cases with a chmod command to paste. Nothing here changes a file:
 * setcapCommand only returns text.
 */
#include "core/features/settings/core_files.hpp"

#include <glib.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "core/l10n/l10n.hpp"
#include "core/l10n/messages/grant_messages.hpp"
#include "core/storage/paths.hpp"
#include "zelk/build_settings.hpp"

namespace zelk {
namespace {

// Builds the value from the highest byte down, whatever the machine's byte order: 01 00 00 02
// gives 0x02000001. The cast prevents sign extension of bytes above 0x7f. The caller must make
// sure that four bytes exist at `offset`.
uint32_t littleEndian32(const std::string& bytes, size_t offset) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) {
    value = (value << 8) | static_cast<unsigned char>(bytes[offset + static_cast<size_t>(i)]);
  }
  return value;
}

// Owned by the user or by root: nobody else can replace or change it.
bool trustedOwner(uid_t owner) {
  return owner == getuid() || owner == 0;
}

bool othersMayWrite(mode_t mode) {
  // Either bit is enough: mode 0664 is true, 0644 is false.
  return (mode & (S_IWGRP | S_IWOTH)) != 0;
}

std::string folderOf(const std::string& path) {
  // GLib allocates the result, so it is copied and then freed with g_free.
  gchar* dir = g_path_get_dirname(path.c_str());
  std::string folder = dir;
  g_free(dir);
  return folder;
}

}  // namespace

PrivilegedTools PrivilegedTools::system() {
  return PrivilegedTools{.pkexec = build::kPkexec, .setcap = build::kSetcap};
}

std::string CoreFiles::executablePath() {
  return paths::coreBinaryDir() + "/xray";
}

std::string CoreFiles::userCoreDir() {
  // Here "xray" is a folder, while in executablePath() it is the file itself.
  return paths::applicationSupportDir() + "/xray";
}

bool CoreFiles::shipsCore() {
  return build::kShipsCore;
}

std::string CoreFiles::missingNote() {
  const auto& s = L10n::s();
  return shipsCore() ? s.coreReinstallNote : s.coreMissingNote(userCoreDir());
}

bool CoreFiles::present() {
  return g_file_test(executablePath().c_str(), G_FILE_TEST_EXISTS);
}

CoreFiles::State CoreFiles::state() {
  const std::string path = executablePath();
  // The test follows links, so a link whose target is gone counts as missing.
  if (!g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) return State::missing;
  return hasCapabilities(path) ? State::ready : State::lacksPermission;
}

bool CoreFiles::hasCapabilities(const std::string& path) {
  // Larger than the biggest known layout (24 bytes). A longer value makes getxattr fail, which,
  // like a missing attribute, reads as no capabilities.
  char buffer[64];
  const ssize_t size = getxattr(path.c_str(), "security.capability", buffer, sizeof buffer);
  if (size <= 0) return false;
  return capabilitiesCover(std::string(buffer, static_cast<size_t>(size)));
}

bool CoreFiles::capabilitiesCover(const std::string& value) {
  // magic_etc, then (permitted, inheritable) pairs; the tunnel's three
  // capabilities all lie in the low 32 bits of the permitted set.
  if (value.size() < 12) return false;
  const uint32_t magic = littleEndian32(value, 0);
  const uint32_t revision = magic & VFS_CAP_REVISION_MASK;
  // The three revisions need 12, 20 and 24 bytes; an unknown one maps to 0 and is refused.
  const size_t needed = revision == VFS_CAP_REVISION_1   ? XATTR_CAPS_SZ_1
                        : revision == VFS_CAP_REVISION_2 ? XATTR_CAPS_SZ_2
                        : revision == VFS_CAP_REVISION_3 ? XATTR_CAPS_SZ_3
                                                         : 0;
  if (needed == 0 || value.size() < needed) return false;
  // Without this flag the capabilities would be permitted but not switched on at exec, and the
  // core would have to raise them itself.
  if ((magic & VFS_CAP_FLAGS_EFFECTIVE) == 0) return false;
  const uint32_t permitted = littleEndian32(value, 4);
  // Bits 12, 13 and 10 make the mask 0x3400. All three must be set, so a permitted set of 0x3000
  // fails, while extra bits do no harm.
  const uint32_t wanted =
      (1u << CAP_NET_ADMIN) | (1u << CAP_NET_RAW) | (1u << CAP_NET_BIND_SERVICE);
  return (permitted & wanted) == wanted;
}

std::optional<std::string> CoreFiles::grantRefusal(const std::string& path) {
  const auto& s = L10n::s();
  struct stat file {};
  // lstat looks at the link itself; stat would describe its target and the link test below could
  // never match.
  if (lstat(path.c_str(), &file) != 0) return s.coreNotFound;
  // Must come before the regular-file test, which a link also fails, or the message about links
  // would never be shown.
  if (S_ISLNK(file.st_mode)) return s.grantRefusedSymlink(path);
  if (!S_ISREG(file.st_mode)) return s.grantRefusedNotRegular(path);
  if (!trustedOwner(file.st_uid)) return s.grantRefusedOwner(path);
  if (othersMayWrite(file.st_mode)) return s.grantRefusedWritable("chmod go-w " + shellQuote(path));
  // The capabilities would be everyone's who may run it.
  if ((file.st_mode & (S_IXGRP | S_IXOTH)) != 0) {
    return GrantMessages::current().grantRefusedExecutable("chmod go-rwx " + shellQuote(path));
  }
  const std::string folder = folderOf(path);
  struct stat dir {};
  // stat follows links here, so a linked folder is judged by the owner and mode of its target.
  if (stat(folder.c_str(), &dir) != 0 || !trustedOwner(dir.st_uid)) {
    return s.grantRefusedFolderOwner(folder);
  }
  if (othersMayWrite(dir.st_mode)) {
    return s.grantRefusedFolderWritable("chmod go-w " + shellQuote(folder));
  }
  return std::nullopt;
}

std::string CoreFiles::shellQuote(const std::string& text) {
  // Empty text is not plain: it must become '' or the argument would vanish from the command.
  const bool plain = !text.empty() && text.find_first_not_of(
                                          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                          "0123456789_@%+=:,./-") == std::string::npos;
  if (plain) return text;
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one added
      // and a new quote opened: it's becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

std::string CoreFiles::setcapCommand(const std::string& path) {
  // kCapabilities has only characters that shellQuote treats as plain, so the path alone needs
  // quoting.
  return std::string("sudo setcap ") + kCapabilities + " " + shellQuote(path);
}

}  // namespace zelk
