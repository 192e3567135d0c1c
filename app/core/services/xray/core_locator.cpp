#include "core/services/xray/core_locator.hpp"

#include <glib.h>

#include <tuple>

#include "core/features/settings/core_files.hpp"
#include "core/services/xray/core_grant.hpp"
#include "core/storage/paths.hpp"

namespace zelk {

namespace {

// The folder of the running program, where a package or a build puts the core.
std::optional<std::string> programFolder() {
  gchar* exe = g_file_read_link("/proc/self/exe", nullptr);
  if (exe == nullptr) return std::nullopt;
  gchar* dir = g_path_get_dirname(exe);
  std::string folder = dir;
  g_free(dir);
  g_free(exe);
  return folder;
}

std::optional<CoreCandidate>& trustedSlot() {
  static std::optional<CoreCandidate> slot;
  return slot;
}

// The helper's copy for this user, with the folder of the core it copies
// (found by digest; the first core on disk when none matches).
Task<std::optional<CoreCandidate>> askTrusted(std::vector<CoreCandidate> onDisk) {
  std::optional<TrustedCore> copy;
  try {
    copy = co_await CoreGrant::trustedCore();
  } catch (const std::exception&) {
    // No helper, or it refused: the cores on disk are all there is.
  }
  if (!copy || copy->path.empty()) co_return std::nullopt;
  std::string folder =
      onDisk.empty() ? paths::applicationSupportDir() + "/xray" : onDisk.front().folder;
  for (const CoreCandidate& c : onDisk) {
    const auto print = co_await CoreGrant::fingerprint(c.executable);
    if (print && print->sha256 == copy->sha256) {
      folder = c.folder;
      break;
    }
  }
  co_return CoreCandidate{CoreCandidate::Source::trusted, copy->path, std::move(folder)};
}

CoreFound found(CoreCandidate candidate, std::optional<CoreVersion> version) {
  const bool granted = CoreFiles::hasCapabilities(candidate.executable);
  return CoreFound{std::move(candidate), version, granted};
}

}  // namespace

CoreCandidate CoreCandidate::inFolder(Source source, std::string folder) {
  std::string executable = folder + "/xray";
  return CoreCandidate{source, std::move(executable), std::move(folder)};
}

std::vector<CoreCandidate> CoreLocator::candidates() {
  std::vector<CoreCandidate> all;
  if (const auto folder = programFolder())
    all.push_back(CoreCandidate::inFolder(CoreCandidate::Source::bundled, *folder));
  // The user's folder is not the program's when run from there (a build's own).
  const std::string user = paths::applicationSupportDir() + "/xray";
  if (all.empty() || all.front().folder != user)
    all.push_back(CoreCandidate::inFolder(CoreCandidate::Source::user, user));
  if (trustedSlot()) all.push_back(*trustedSlot());
  std::erase_if(all, [](const CoreCandidate& c) {
    return !g_file_test(c.executable.c_str(), G_FILE_TEST_EXISTS);
  });
  return all;
}

std::optional<CoreCandidate> CoreLocator::pick(const std::vector<CoreFound>& found) {
  // Better first: runs our documents, granted, newer; a tie keeps the earlier.
  const auto rank = [](const CoreFound& f) {
    const bool supported = f.version && f.version->supported();
    return std::make_tuple(supported, f.granted, f.version.value_or(CoreVersion{}));
  };
  const CoreFound* best = nullptr;
  for (const CoreFound& f : found) {
    if (best == nullptr || rank(f) > rank(*best)) best = &f;
  }
  if (best == nullptr) return std::nullopt;
  return best->candidate;
}

std::optional<CoreCandidate> CoreLocator::choose() {
  std::vector<CoreFound> all;
  for (CoreCandidate& c : candidates()) {
    auto version = CoreVersionReader::cached(c.executable);
    all.push_back(found(std::move(c), version));
  }
  return pick(all);
}

Task<std::optional<CoreCandidate>> CoreLocator::locate() {
  trustedSlot().reset();
  trustedSlot() = co_await askTrusted(candidates());
  std::vector<CoreCandidate> list = candidates();
  std::vector<CoreFound> all;
  for (CoreCandidate& c : list) {
    const auto version = co_await CoreVersionReader::read(c.executable);
    all.push_back(found(std::move(c), version));
  }
  co_return pick(all);
}

std::optional<CoreCandidate> CoreLocator::trusted() {
  return trustedSlot();
}

}  // namespace zelk
