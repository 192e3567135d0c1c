/*
 * Keeps the log that a running core appends to small and private, and reads its end back.
 * prepareForStart belongs before the core starts and moves the old log aside by rename; while the
 * core runs, keepSmall calls trimIfLarge, which copies and truncates instead. readTail works at
 * either time and takes a missing file as no log. Copies and reads go through GioCall so the loop
 * is not blocked, and rotation failures are logged rather than thrown, except cancellation.
 */
#include "core/services/xray/core_error_log.hpp"

#include <fcntl.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>

#include "core/async/gio.hpp"
#include "core/utils/logger.hpp"
#include "core/utils/text.hpp"

namespace zelk::coreerrorlog {
namespace {

// Reads errno, so it has to run right after the failed call, before another call can overwrite it.
std::string errnoText(const char* what, const std::string& path) {
  return std::string(what) + " " + path + ": " + std::strerror(errno);
}

// The log the core appends to: created if missing, its mode 0600 whatever
// the umask (the core would make it 0666 less the umask).
void createPrivate(const std::string& log) {
  // O_NOFOLLOW makes the open fail when the log's name is a symbolic link, so a file elsewhere is
  // neither created nor given a new mode. The fchmod below covers what the mode argument cannot:
  // the umask, and a file that exists already.
  const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    logVpnError("Журнал ядра не создан", errnoText("open", log));
    return;
  }
  ::fchmod(fd, 0600);
  ::close(fd);
}

GObjectPtr<GFile> fileAt(const std::string& path) {
  return adoptRef(g_file_new_for_path(path.c_str()));
}

Task<GObjectPtr<GFileInfo>> queryInfo(GFile* file, const char* attributes) {
  co_return co_await GioCall<GObjectPtr<GFileInfo>>(
      [file, attributes](GCancellable* cancel, GAsyncReadyCallback ready, gpointer data) {
        g_file_query_info_async(file, attributes, G_FILE_QUERY_INFO_NONE, G_PRIORITY_DEFAULT,
                                cancel, ready, data);
      },
      [](GObject* source, GAsyncResult* result, GError** error) {
        return adoptRef(g_file_query_info_finish(G_FILE(source), result, error));
      });
}

// The lines of `text` that are not blank, the last `maxLines` of them.
std::vector<std::string> lastLines(const std::string& text, size_t maxLines) {
  // Holds at most maxLines lines after each round. With maxLines 2, the lines a, blank, b, c give
  // b and c: the blank one is never kept, and a leaves the front when c arrives.
  std::deque<std::string> kept;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!text::trim(line).empty()) {
      kept.push_back(std::move(line));
      if (kept.size() > maxLines) kept.pop_front();
    }
    // For a last line without a newline, end is text.size(), so start moves past it and the loop
    // stops.
    start = end + 1;
  }
  return {kept.begin(), kept.end()};
}

}  // namespace

std::string previousFile(const std::string& log) {
  return log + ".1";
}

void prepareForStart(const std::string& log) {
  // lstat looks at the name itself, so a link is not a regular file here and is not moved. An
  // empty log is not moved either: it would replace the older file's lines with nothing.
  struct stat info {};
  if (::lstat(log.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    const std::string previous = previousFile(log);
    if (::rename(log.c_str(), previous.c_str()) != 0) {
      logVpnError("Журнал ядра не перенесён", errnoText("rename", log));
    } else {
      ::chmod(previous.c_str(), 0600);  // an older version left it readable to others
    }
  }
  createPrivate(log);
}

Task<bool> trimIfLarge(std::string log, uint64_t limit) {
  const auto file = fileAt(log);
  try {
    const auto info = co_await queryInfo(file.get(), G_FILE_ATTRIBUTE_STANDARD_SIZE);
    // A log of exactly `limit` bytes stays as it is.
    if (static_cast<uint64_t>(g_file_info_get_size(info.get())) <= limit) co_return false;
    const std::string previous = previousFile(log);
    const auto target = fileAt(previous);
    GFile* source = file.get();
    GFile* destination = target.get();
    // The copy has to be complete before the truncate below, or lines would be lost from both
    // files.
    co_await GioCall<bool>(
        [source, destination](GCancellable* cancel, GAsyncReadyCallback ready, gpointer data) {
          g_file_copy_async(source, destination, G_FILE_COPY_OVERWRITE, G_PRIORITY_DEFAULT, cancel,
                            nullptr, nullptr, ready, data);
        },
        [](GObject* from, GAsyncResult* result, GError** error) {
          return g_file_copy_finish(G_FILE(from), result, error) == TRUE;
        });
    ::chmod(previous.c_str(), 0600);
    // Truncating keeps the same inode, which is the one the core's open descriptor writes to.
    if (::truncate(log.c_str(), 0) != 0) {
      logVpnError("Журнал ядра не усечён", errnoText("truncate", log));
      co_return false;
    }
    co_return true;
  } catch (const IoError& e) {
    if (e.cancelled()) throw;
    // No log yet means nothing to trim, so it is not reported.
    if (e.code() != G_IO_ERROR_NOT_FOUND) logVpnError("Журнал ядра не усечён", e);
  }
  co_return false;
}

Task<void> keepSmall(std::string log, uint64_t limit, Scheduler::Duration interval) {
  for (;;) {
    // The first check comes one interval after the start. The loop has no exit of its own: a
    // thrown cancellation ends it.
    co_await sleep(interval);
    co_await trimIfLarge(log, limit);
  }
}

Task<std::optional<std::vector<std::string>>> readTail(std::string log, size_t maxLines,
                                                       size_t maxBytes) {
  const auto file = fileAt(log);
  GFile* source = file.get();
  GObjectPtr<GFileInputStream> stream;
  try {
    stream = co_await GioCall<GObjectPtr<GFileInputStream>>(
        [source](GCancellable* cancel, GAsyncReadyCallback ready, gpointer data) {
          g_file_read_async(source, G_PRIORITY_DEFAULT, cancel, ready, data);
        },
        [](GObject* from, GAsyncResult* result, GError** error) {
          return adoptRef(g_file_read_finish(G_FILE(from), result, error));
        });
  } catch (const IoError& e) {
    if (e.code() == G_IO_ERROR_NOT_FOUND) co_return std::nullopt;
    throw;
  }
  GFileInputStream* input = stream.get();
  // The size is asked of the open stream, not of the path, so it belongs to the file being read
  // even if the log is renamed meanwhile.
  const auto info = co_await GioCall<GObjectPtr<GFileInfo>>(
      [input](GCancellable* cancel, GAsyncReadyCallback ready, gpointer data) {
        g_file_input_stream_query_info_async(input, G_FILE_ATTRIBUTE_STANDARD_SIZE,
                                             G_PRIORITY_DEFAULT, cancel, ready, data);
      },
      [](GObject* from, GAsyncResult* result, GError** error) {
        return adoptRef(
            g_file_input_stream_query_info_finish(G_FILE_INPUT_STREAM(from), result, error));
      });
  const auto size = static_cast<uint64_t>(g_file_info_get_size(info.get()));
  // A 300 KiB file with a 256 KiB window is cut: reading starts at offset 44 KiB.
  const bool cut = size > maxBytes;
  if (cut) {
    // A seek on an open local file only moves its offset: it does not wait.
    GError* error = nullptr;
    if (!g_seekable_seek(G_SEEKABLE(input), static_cast<goffset>(size - maxBytes), G_SEEK_SET,
                         nullptr, &error)) {
      throwGError(error);
    }
  }
  std::string text;
  // Bounded by maxBytes as well as by the end of the file, since the core may go on appending
  // during the read.
  while (text.size() < maxBytes) {
    std::string piece = co_await readBytes(G_INPUT_STREAM(input),
                                           std::min<size_t>(64 * 1024, maxBytes - text.size()));
    if (piece.empty()) break;
    text += piece;
  }
  // The first line of a window that starts mid-file is only the end of one.
  if (cut) {
    // With no newline at all the window lies inside one long line, and everything is dropped.
    const size_t newline = text.find('\n');
    text.erase(0, newline == std::string::npos ? text.size() : newline + 1);
  }
  co_return lastLines(text, maxLines);
}

}  // namespace zelk::coreerrorlog
