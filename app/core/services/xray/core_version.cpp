/*
 * Finds out a core's version by running it with "version" and remembers the answer by file
 * identity. read() takes the file's identity, looks in the shared cache and on a miss starts the
 * process, whose output goes through fromVersionOutput() and parse(); cached() stops after the
 * lookup. A failed attempt is not stored, so the next read() asks again. requireSupportedCore()
 * turns an unknown or unsupported version into an exception.
 */
#include "core/services/xray/core_version.hpp"

#include <glib.h>
#include <sys/stat.h>

#include <map>

#include "core/async/process.hpp"
#include "core/l10n/l10n.hpp"
#include "core/utils/text.hpp"

namespace zelk {

using namespace std::chrono_literals;

namespace {

constexpr auto kVersionWait = 5s;
// The first line is all we read; a core prints a few short lines.
constexpr size_t kMaxLineBytes = 1024;

std::map<CoreFileId, CoreVersion>& cache() {
  static std::map<CoreFileId, CoreVersion> answers;
  return answers;
}

// Six digits at most keep the value within an int (999999), and the digit test rules out signs and
// spaces; that is why the parsed result is dereferenced unchecked.
std::optional<int> component(std::string_view digits) {
  if (digits.empty() || digits.size() > 6) return std::nullopt;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return static_cast<int>(*text::parseInt(digits));
}

std::string dirOf(const std::string& path) {
  gchar* dir = g_path_get_dirname(path.c_str());
  std::string out = dir;
  g_free(dir);
  return out;
}

// Built outside the coroutine (GCC 12 and braced lists inside coroutines).
ProcessSpec versionCommand(const std::string& executable) {
  ProcessSpec spec({executable, "version"});
  spec.workingDirectory = dirOf(executable);
  const char* path = g_getenv("PATH");
  spec.environment = {{"PATH", path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin"},
                      {"HOME", g_get_home_dir()}};
  // The child sees only the PATH and HOME set above; no other variable of this process reaches it.
  spec.inheritEnvironment = false;
  spec.maxLineBytes = kMaxLineBytes;
  return spec;
}

}  // namespace

std::optional<CoreVersion> CoreVersion::parse(std::string_view text) {
  if (text.starts_with('v')) text.remove_prefix(1);
  CoreVersion version;
  int* parts[] = {&version.major, &version.minor, &version.patch};
  size_t count = 0;
  while (count < 3) {
    const size_t dot = text.find('.');
    const auto value = component(text.substr(0, dot));
    if (!value) return std::nullopt;
    *parts[count++] = *value;
    // With no dot left, substr(0, npos) above has already taken the rest of the text as the last
    // component.
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
    if (count == 3) return std::nullopt;  // a fourth component
  }
  if (count < 2) return std::nullopt;
  return version;
}

// From a first line such as "Xray 26.7.28 (…)", the five characters of "Xray " are dropped and the
// text up to the next space, "26.7.28", is parsed.
std::optional<CoreVersion> CoreVersion::fromVersionOutput(std::string_view output) {
  const std::string_view line = text::trim(output.substr(0, output.find('\n')));
  if (!line.starts_with("Xray ")) return std::nullopt;
  const std::string_view rest = line.substr(5);
  return parse(rest.substr(0, rest.find(' ')));
}

std::string CoreVersion::toString() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

// A file renamed over the old one brings another inode, and a rewrite in place changes its times,
// so either gets a new cache key. stat() follows links, so a link shares the entry of its target.
std::optional<CoreFileId> CoreFileId::of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  const auto ns = [](const timespec& t) {
    return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
  };
  return CoreFileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                    static_cast<int64_t>(st.st_size), ns(st.st_mtim), ns(st.st_ctim)};
}

std::optional<CoreVersion> CoreVersionReader::cached(const std::string& executable) {
  const auto id = CoreFileId::of(executable);
  if (!id) return std::nullopt;
  const auto it = cache().find(*id);
  if (it == cache().end()) return std::nullopt;
  return it->second;
}

Task<std::optional<CoreVersion>> CoreVersionReader::read(std::string executable) {
  const auto id = CoreFileId::of(executable);
  if (!id) co_return std::nullopt;
  if (const auto it = cache().find(*id); it != cache().end()) co_return it->second;
  std::optional<CoreVersion> version;
  try {
    const ProcessResult result = co_await runProcess(versionCommand(executable), kVersionWait);
    // Any other exit code leaves the version unset, whatever was printed.
    if (result.exitCode == 0) version = CoreVersion::fromVersionOutput(result.stdoutText);
  } catch (const std::exception&) {
    co_return std::nullopt;  // will not run, or did not answer in time
  }
  // Keyed by the file as it was when asked: a file replaced meanwhile is
  // asked again next time.
  if (version) cache()[*id] = *version;
  co_return version;
}

void CoreVersionReader::clearCache() {
  cache().clear();
}

// An unknown version is refused as well, with its own message and no version attached to the
// error.
void requireSupportedCore(const std::optional<CoreVersion>& version) {
  if (!version) throw CoreVersionError(L10n::s().engineCoreVersionUnknown, std::nullopt);
  if (!version->supported())
    throw CoreVersionError(L10n::s().engineCoreTooOld(version->toString()), version);
}

}  // namespace zelk
