/*
 * Decides whether the geo data files are usable, fetches them, and rewrites a configuration so
 * that it can do without them. Stripping copies the surviving routing rules and DNS servers into
 * new lists in their old order. For the files, seedFrom fills gaps from a local folder, while
 * ensure downloads what is missing or too small; both return at once when isReady already holds. A
 * download is written to a side file and renamed only after the whole body has arrived and passed
 * the size check, so a failed attempt leaves the previous target as it was.
 */
#include "core/services/xray/geo_assets.hpp"

#include <nlohmann/json.hpp>
#include <optional>

#include "core/utils/link_text.hpp"
#include "core/utils/text.hpp"

// Seeding and downloading.
#include <fcntl.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/async/combinators.hpp"
#include "core/async/scheduler.hpp"
#include "core/net/http_client.hpp"
#include "core/storage/file_writer.hpp"
#include "core/storage/paths.hpp"
#include "core/utils/build_settings.hpp"
#include "core/utils/errors.hpp"
#include "core/utils/logger.hpp"

namespace zelk {
namespace {

using nlohmann::ordered_json;

// Entries are tested through jsonText because a list may hold values that are not strings: the
// number 53 is compared as "53" and kept, where reading it as a string would throw.
ordered_json withoutGeo(const ordered_json& list) {
  ordered_json kept = ordered_json::array();
  for (const auto& entry : list) {
    if (!GeoAssets::isGeoReference(linktext::jsonText(entry))) kept.push_back(entry);
  }
  return kept;
}

// The rule without geo entries, or nothing when a list it matches on is left
// empty (such a rule would match nothing it was meant to).
std::optional<ordered_json> stripRule(ordered_json rule) {
  if (!rule.is_object()) return rule;
  for (const char* key : {"domain", "ip"}) {
    const auto it = rule.find(key);
    if (it == rule.end() || !it->is_array()) continue;
    ordered_json kept = withoutGeo(*it);
    if (kept.empty() && !it->empty()) return std::nullopt;
    *it = std::move(kept);
  }
  return rule;
}

// A server written as a plain string, or without a "domains" array, passes through unchanged.
std::optional<ordered_json> stripDnsServer(ordered_json server) {
  if (!server.is_object()) return server;
  const auto it = server.find("domains");
  if (it == server.end() || !it->is_array()) return server;
  ordered_json kept = withoutGeo(*it);
  if (kept.empty()) return std::nullopt;
  *it = std::move(kept);
  return server;
}

// Applies `strip` to each element of config[section][key], leaving out those for which it returns
// nothing. A missing section or a value of another type leaves the configuration untouched, so
// partial documents are accepted.
template <typename Strip>
void rebuildList(ordered_json& config, const char* section, const char* key, Strip strip) {
  if (!config.is_object()) return;
  const auto parent = config.find(section);
  if (parent == config.end() || !parent->is_object()) return;
  const auto list = parent->find(key);
  if (list == parent->end() || !list->is_array()) return;
  ordered_json rebuilt = ordered_json::array();
  for (const auto& element : *list) {
    if (auto kept = strip(element)) rebuilt.push_back(std::move(*kept));
  }
  *list = std::move(rebuilt);
}

}  // namespace

bool GeoAssets::isGeoReference(std::string_view entry) {
  // The longest prefix, "geosite:", has eight characters, so lowering eight bytes is enough
  // however long the entry is.
  const std::string lower = text::asciiLower(entry.substr(0, 8));
  return lower.starts_with("geosite:") || lower.starts_with("geoip:") || lower.starts_with("ext:");
}

ordered_json GeoAssets::stripGeoRules(ordered_json config) {
  rebuildList(config, "routing", "rules", stripRule);
  rebuildList(config, "dns", "servers", stripDnsServer);
  return config;
}

namespace {

// Gives -1 for a missing path and for anything but a regular file, so size comparisons treat both
// as too small.
int64_t fileSize(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<int64_t>(st.st_size);
}

// Streams a response body into `part`, flushed to disk before it is renamed.
// A mirror that sends without end, or so slowly that it never finishes, is
// given up at the size and time limits.
Task<void> saveBody(HttpBodyStream& body, const std::string& part, const Stopwatch& watch) {
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  // Refuses an announced oversize before the side file is opened. The header may be absent or
  // wrong, so the loop below counts the real bytes too.
  if (body.contentLength && *body.contentLength > GeoAssets::kMaxSize) {
    throw std::runtime_error("larger than " + std::to_string(GeoAssets::kMaxSize) + " bytes");
  }
  FileWriter file(part, 0600);  // the data folder holds nothing for other users
  int64_t size = 0;
  for (;;) {
    // The watch was started before the connection was opened, so the limit covers the whole
    // attempt. After 9 min 30 s the next read may wait only 30 s instead of 60.
    const auto left = duration_cast<milliseconds>(GeoAssets::kMaxDownloadTime - watch.elapsed());
    if (left.count() <= 0) throw TimeoutError(GeoAssets::kMaxDownloadTime);
    // The response must start within a minute; a body that stalls as long is given up too.
    const std::string chunk = co_await body.read(std::min<milliseconds>(std::chrono::seconds(60), left));
    // An empty chunk marks the end of the body.
    if (chunk.empty()) break;
    size += static_cast<int64_t>(chunk.size());
    // Checked before the append, so the side file never grows past the limit.
    if (size > GeoAssets::kMaxSize) {
      throw std::runtime_error("larger than " + std::to_string(GeoAssets::kMaxSize) + " bytes");
    }
    file.append(chunk);
  }
  // Must come before the caller measures and renames the file; otherwise an incomplete file could
  // take the target's name.
  file.finish();
}

// One file from one URL into `target`, through "{target}.part".
Task<bool> download(std::string url, std::string target) {
  // The side file sits in the target's own folder, because rename cannot move a file between file
  // systems.
  const std::string part = target + ".part";
  try {
    const Stopwatch watch;
    HttpClient client;
    HttpRequest request(url);
    request.openTimeout = std::chrono::seconds(60);
    HttpBodyStream body = co_await client.open(std::move(request));
    if (body.status != 200) {
      logVpnInfo("Гео: " + url + " → HTTP " + std::to_string(body.status));
      co_return false;
    }
    co_await saveBody(body, part, watch);
    const int64_t size = fileSize(part);
    // A short body sent with status 200, such as an error page, is discarded here before it can
    // replace the target.
    if (size < GeoAssets::kMinSize) {
      g_unlink(part.c_str());
      co_return false;
    }
    // Replaces an existing target in one step. A failure is thrown to the handler below, which
    // logs it and lets the clean-up run.
    if (::rename(part.c_str(), target.c_str()) != 0) {
      throw std::system_error(errno, std::generic_category(), "rename " + part);
    }
    gchar* name = g_path_get_basename(target.c_str());
    logVpnInfo("Гео: " + std::string(name) + " скачан, " + std::to_string(size) + " байт");
    g_free(name);
    co_return true;
  } catch (const std::exception& e) {
    logVpnInfo("Гео: " + url + " не скачался: " + textForm(e));
  }
  // Reached only after an exception. The side file may not exist yet if the connection itself
  // failed, hence the check.
  if (fileSize(part) >= 0) g_unlink(part.c_str());
  co_return false;
}

}  // namespace

bool GeoAssets::isReady() const {
  for (const std::string& file : kFiles) {
    if (fileSize(_assetsDir + "/" + file) <= kMinSize) return false;
  }
  return true;
}

void GeoAssets::seedFrom(const std::string& installDir) const {
  if (isReady()) return;
  paths::ensureDir(_assetsDir);
  for (const std::string& file : kFiles) {
    const std::string target = _assetsDir + "/" + file;
    const std::string source = installDir + "/" + file;
    // An existing target is skipped even when it is too small; ensure is what replaces such a
    // file.
    if (g_file_test(target.c_str(), G_FILE_TEST_EXISTS)) continue;
    if (!g_file_test(source.c_str(), G_FILE_TEST_EXISTS)) continue;
    gchar* contents = nullptr;
    gsize length = 0;
    GError* error = nullptr;
    // On failure GLib leaves `contents` null, so only the error has to be freed before going on to
    // the next file.
    if (!g_file_get_contents(source.c_str(), &contents, &length, &error)) {
      logVpnError("Гео: не скопирован " + file + " из установки", std::string_view(error->message));
      g_error_free(error);
      continue;
    }
    try {
      paths::writeFileAtomic(target, std::string(contents, length), 0600, ".part");
    } catch (const std::exception& e) {
      logVpnError("Гео: не скопирован " + file + " из установки", e);
    }
    // Placed after the handler so the buffer is released whether the write succeeded or threw.
    g_free(contents);
  }
}

std::vector<std::string> GeoAssets::sources() {
  return {settings::geoMirror1(), settings::geoMirror2()};
}

Task<bool> GeoAssets::ensure() const {
  if (isReady()) co_return true;
  paths::ensureDir(_assetsDir);
  for (const std::string& file : kFiles) {
    const std::string target = _assetsDir + "/" + file;
    if (fileSize(target) > kMinSize) continue;
    bool done = false;
    // The first mirror that delivers ends the search. The file name is appended directly, so each
    // base URL must bring its own trailing separator. When all fail, the loop still goes on to the
    // next file.
    for (const std::string& base : sources()) {
      if ((done = co_await download(base + file, target))) break;
    }
    if (!done) logVpnError("Гео-файл " + file + " не скачан ни с одного зеркала");
  }
  co_return isReady();
}

}  // namespace zelk
