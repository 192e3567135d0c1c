/*
 * Resolves the application's directories from the environment and GLib, and replaces files in one
 * step. The directory functions compute a path on each call and create nothing; ensureDir() does
 * that, and writeFileAtomic() expects its target's directory to exist.
 */
#include "core/storage/paths.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace zelk::paths {
namespace {

std::string homeDir() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return home;
  return g_get_home_dir();
}

// Takes errno as it stands, so a caller that cleans up first has to restore it.
[[noreturn]] void throwErrno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

std::string applicationSupportDir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is ignored, as the XDG specification requires.
  std::string base = (xdg != nullptr && xdg[0] == '/') ? std::string(xdg)
                                                         : homeDir() + "/.local/share";
  return base + "/" + kAppId;
}

std::string coreBinaryDir() {
  // The link names the running binary whatever the working directory or argv[0]; GLib allocates
  // the result, hence the g_free calls.
  gchar* exe = g_file_read_link("/proc/self/exe", nullptr);
  if (exe != nullptr) {
    gchar* dir = g_path_get_dirname(exe);
    std::string beside = dir;
    g_free(dir);
    g_free(exe);
    if (g_file_test((beside + "/xray").c_str(), G_FILE_TEST_EXISTS)) return beside;
  }
  return applicationSupportDir() + "/xray";
}

std::optional<std::string> documentsDir() {
  // GLib reads user-dirs.dirs once per process; fall back to ~/Documents only
  // when it names nothing, as other desktop programs do.
  const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
  if (dir != nullptr && *dir != '\0') return std::string(dir);
  const std::string home = homeDir();
  if (home.empty()) return std::nullopt;
  return home + "/Documents";
}

std::string temporaryDir() { return g_get_tmp_dir(); }

// An existing directory counts as success. On failure errno is left for the caller, which
// StoreLock::tryAcquire() reports.
bool ensureDir(const std::string& path) { return g_mkdir_with_parents(path.c_str(), 0700) == 0; }

void writeFileAtomic(const std::string& path, const std::string& contents, int mode,
                     const std::string& tmpSuffix) {
  const std::string tmp = path + tmpSuffix;
  // O_TRUNC discards what an interrupted write left behind. The mode given here is narrowed by the
  // umask and ignored for an existing file, so fchmod sets it explicitly. Concurrent writers of
  // one path need different suffixes.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) throwErrno("open " + tmp);
  ::fchmod(fd, static_cast<mode_t>(mode));
  size_t done = 0;
  // write() may accept part of the data, so the loop resumes at the first unwritten byte.
  while (done < contents.size()) {
    const ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // close() may overwrite errno, and the error to report is the one from write().
      const int saved = errno;
      ::close(fd);
      errno = saved;
      throwErrno("write " + tmp);
    }
    done += static_cast<size_t>(n);
  }
  // Flushed before the rename, so a power cut leaves the old or the new file,
  // never an empty one.
  if (::fsync(fd) != 0) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
    throwErrno("fsync " + tmp);
  }
  if (::close(fd) != 0) throwErrno("close " + tmp);
  if (::rename(tmp.c_str(), path.c_str()) != 0) throwErrno("rename " + tmp);
}

}  // namespace zelk::paths
