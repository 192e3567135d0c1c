/*
 * Installs a core from a zip archive in two steps, so the folder in use changes only once the
 * whole archive has been checked. unpack() writes the wanted entries to a fresh staging folder
 * inside the core folder and returns its path; the caller then passes it to install(), which
 * renames the files into place, or to discard(). Unpacking runs on the loop's own thread in short
 * slices. removeLeftovers() clears staging folders that neither call removed.
 */
#include "core/services/xray/core_installer.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <set>
#include <vector>
#include <system_error>

#include "core/async/task.hpp"
#include "core/l10n/l10n.hpp"
#include "core/storage/file_writer.hpp"
#include "core/utils/errors.hpp"
#include "core/utils/logger.hpp"

namespace zelk {
namespace {

// Shared by newStagingFolder and removeLeftovers, which finds abandoned folders by this prefix
// alone.
constexpr char kStagingPrefix[] = ".staging-";
constexpr size_t kBlock = 256 << 10;
// Work this long before letting the loop draw and answer input.
constexpr gint64 kSliceMicros = 8000;

struct ArchiveFree {
  void operator()(struct archive* archive) const { archive_read_free(archive); }
};

// The whole stored path must equal an entry; a matching last part under some folder is not enough.
bool wanted(const std::string& name) {
  for (const char* entry : CoreInstaller::kEntries) {
    if (name == entry) return true;
  }
  return false;
}

// Goes one level deep, which is enough for the flat folders unpack() makes. Errors are ignored, so
// a folder that is already gone does no harm.
void removeTree(const std::string& dir) {
  GDir* listing = g_dir_open(dir.c_str(), 0, nullptr);
  if (listing != nullptr) {
    while (const char* name = g_dir_read_name(listing)) g_unlink((dir + "/" + name).c_str());
    g_dir_close(listing);
  }
  g_rmdir(dir.c_str());
}

// Syncing the folder itself is what makes renames in it last through a power loss. It is best
// effort: a folder that cannot be opened is skipped.
void syncFolder(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Resumes once the loop has nothing more urgent to do: an idle source ranks
// below input and redraws, so the window keeps drawing while we unpack.
class IdleTurn {
 public:
  IdleTurn() = default;
  // The idle source holds this object's address, so it must not be copied.
  IdleTurn(const IdleTurn&) = delete;
  IdleTurn& operator=(const IdleTurn&) = delete;
  ~IdleTurn() {
    // If the coroutine's frame is destroyed while it waits, the source must go too, or fire()
    // would run on a dead object.
    if (_source != 0) g_source_remove(_source);
  }
  bool await_ready() const noexcept { return false; }
  template <detail::ZelkPromise P>
  void await_suspend(std::coroutine_handle<P> handle) {
    _resumer.bind(handle);
    _source = g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, &IdleTurn::fire, this, nullptr);
  }
  void await_resume() const noexcept {}

 private:
  static gboolean fire(gpointer self) {
    auto* turn = static_cast<IdleTurn*>(self);
    // Cleared before resuming: the resumed coroutine may destroy this awaiter, whose destructor
    // must not remove a source that is ending by itself.
    turn->_source = 0;
    turn->_resumer.resume();  // may end the frame that holds this awaiter
    return G_SOURCE_REMOVE;
  }
  detail::Resumer _resumer;
  guint _source = 0;
};

// Yields to the loop when this slice has run long enough.
class Slicer {
 public:
  // A slice started at 100000 is due from 108000 microseconds on.
  bool due() const { return g_get_monotonic_time() - _start >= kSliceMicros; }
  void restart() { _start = g_get_monotonic_time(); }

 private:
  gint64 _start = g_get_monotonic_time();
};

}  // namespace

CoreInstaller::CoreInstaller(std::string coreDir, CoreLimits limits)
    : _coreDir(std::move(coreDir)), _limits(limits) {}

std::string CoreInstaller::newStagingFolder() {
  if (g_mkdir_with_parents(_coreDir.c_str(), 0700) != 0) {
    throw std::system_error(errno, std::generic_category(), "mkdir " + _coreDir);
  }
  // Staging lies inside the core folder so that install() can rename within one file system.
  std::string pattern = _coreDir + "/" + kStagingPrefix + "XXXXXX";
  // Replaces the XXXXXX in `pattern` itself, which then holds the real folder name.
  if (g_mkdtemp_full(pattern.data(), 0700) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
  }
  return pattern;
}

Task<std::string> CoreInstaller::unpack(std::string archivePath) {
  const auto& s = L10n::s();
  const std::string staging = newStagingFolder();
  try {
    // Declared inside the try block, so the archive, like the writer below, is closed before the
    // handler removes the folder.
    std::unique_ptr<struct archive, ArchiveFree> archive(archive_read_new());
    archive_read_support_format_zip(archive.get());
    archive_read_support_filter_none(archive.get());
    if (archive_read_open_filename(archive.get(), archivePath.c_str(), kBlock) != ARCHIVE_OK) {
      throw AppError(s.coreArchiveBroken);
    }
    std::set<std::string> taken;
    std::string buffer(kBlock, '\0');
    Slicer slicer;
    for (;;) {
      struct archive_entry* entry = nullptr;
      const int header = archive_read_next_header(archive.get(), &entry);
      if (header == ARCHIVE_EOF) break;
      // A warning still yields a usable entry; other results mean a damaged archive.
      if (header != ARCHIVE_OK && header != ARCHIVE_WARN) throw AppError(s.coreArchiveBroken);
      const char* rawName = archive_entry_pathname(entry);
      const std::string name = rawName != nullptr ? rawName : "";
      if (!wanted(name)) continue;
      // A link or folder under a wanted name is no release of the core.
      if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry) != nullptr) {
        throw AppError(s.coreArchiveEntryNotFile(name));
      }
      // A second entry of the same name would overwrite the first, so it is refused.
      if (!taken.insert(name).second) throw AppError(s.coreArchiveBroken);
      // Refuses early, before data is written. With a limit of 100 bytes, a declared 101 stops
      // here, while a missing or too small size is caught by the count below; exactly 100 passes.
      if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > _limits.maxEntryBytes) {
        throw AppError(s.coreArchiveEntryTooLarge(name));
      }
      const std::string target = staging + "/" + name;
      FileWriter out(target, 0600);
      int64_t written = 0;
      for (;;) {
        const la_ssize_t got = archive_read_data(archive.get(), buffer.data(), buffer.size());
        if (got < 0) throw AppError(s.coreArchiveBroken);
        if (got == 0) break;
        written += got;
        // Counted as read: the size in a streamed entry's header may be 0.
        if (written > _limits.maxEntryBytes) throw AppError(s.coreArchiveEntryTooLarge(name));
        out.append(std::string_view(buffer.data(), static_cast<size_t>(got)));
        if (slicer.due()) {
          co_await IdleTurn();
          // Restarted after the wait, so time the loop spent on other work does not count against
          // the next slice.
          slicer.restart();
        }
      }
      out.finish();
      // The core is yours alone to run: capabilities given to it must not
      // be anyone else's.
      ::chmod(target.c_str(), name == "xray" ? 0700 : 0644);
    }
    // Other entries may be absent, but a staging folder without the executable is never returned.
    if (!taken.contains("xray")) throw AppError(s.coreArchiveNoCore);
  } catch (...) {
    removeTree(staging);
    throw;
  }
  co_return staging;
}

void CoreInstaller::install(const std::string& staging) {
  // kEntries ends with the executable: the data it reads is in place first.
  for (const char* name : kEntries) {
    const std::string from = staging + "/" + name;
    // An entry the archive lacked is skipped, and the installed file of that name stays.
    if (!g_file_test(from.c_str(), G_FILE_TEST_EXISTS)) continue;
    const std::string to = _coreDir + "/" + name;
    // rename replaces the old file in one step, and a core still running keeps the old inode.
    if (::rename(from.c_str(), to.c_str()) != 0) {
      // The staging folder is still there after this throw, for discard() or removeLeftovers() to
      // clear.
      throw std::system_error(errno, std::generic_category(), "rename " + to);
    }
  }
  syncFolder(_coreDir);
  removeTree(staging);
}

void CoreInstaller::discard(const std::string& staging) {
  removeTree(staging);
}

void CoreInstaller::removeLeftovers() {
  GDir* listing = g_dir_open(_coreDir.c_str(), 0, nullptr);
  if (listing == nullptr) return;
  // Names are collected first, so folders are not deleted while the listing is being read. It must
  // not run during an unpack, whose folder carries the same prefix.
  std::vector<std::string> found;
  while (const char* name = g_dir_read_name(listing)) {
    if (g_str_has_prefix(name, kStagingPrefix)) found.push_back(_coreDir + "/" + name);
  }
  g_dir_close(listing);
  for (const auto& dir : found) removeTree(dir);
}

}  // namespace zelk
