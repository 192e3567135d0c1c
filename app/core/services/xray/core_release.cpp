/*
 * Maps a machine name to an archive name, asks the release API for the latest release and streams
 * its archive to disk while hashing it. latest() hands the answer to parseCoreRelease(), and the
 * CoreRelease that comes back gives digest() its digest URL and download() its asset. digest()
 * returns the published hash and download() the hash of the bytes received, both in lower-case
 * hex, so the caller can compare them as plain strings. A connection that fails or times out
 * before an answer becomes one and the same AppError message.
 */
#include "core/services/xray/core_release.hpp"

#include <glib.h>
#include <sys/utsname.h>

#include <memory>

#include "core/async/combinators.hpp"
#include "core/async/gio.hpp"
#include "core/l10n/l10n.hpp"
#include "core/storage/file_writer.hpp"
#include "core/utils/build_settings.hpp"
#include "core/utils/errors.hpp"
#include "core/utils/json_read.hpp"
#include "core/utils/text.hpp"

namespace zelk {
namespace {

// Lets a unique_ptr free the checksum on every way out of download(), the throws inside its loop
// included.
struct ChecksumFree {
  void operator()(GChecksum* checksum) const { g_checksum_free(checksum); }
};

// Either letter case passes; callers lower the text afterwards. The length test also rejects an
// empty string, in which find_first_not_of() would find nothing wrong.
bool isSha256Hex(std::string_view text) {
  return text.size() == 64 && text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

// A refused download names its cause; a lost connection says so plainly.
[[noreturn]] void throwConnectionFailure() {
  throw AppError(L10n::s().coreNoConnection);
}

// A missing key, a null and a number all read as an empty string, so callers have one case to test
// for.
std::string textOf(const nlohmann::ordered_json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

// The match is exact and case-sensitive, and several names may share an archive: "i386" and "i686"
// both give "Xray-linux-32.zip".
std::optional<std::string> coreAssetName(std::string_view machine) {
  static constexpr std::pair<std::string_view, std::string_view> kAssets[] = {
      {"x86_64", "64"},         {"amd64", "64"},        {"i386", "32"},
      {"i486", "32"},           {"i586", "32"},         {"i686", "32"},
      {"aarch64", "arm64-v8a"}, {"arm64", "arm64-v8a"}, {"armv7l", "arm32-v7a"},
      {"armv7", "arm32-v7a"},   {"armv6l", "arm32-v6"}, {"armv5tel", "arm32-v5"},
      {"riscv64", "riscv64"},   {"ppc64le", "ppc64le"}, {"ppc64", "ppc64"},
      {"s390x", "s390x"},       {"mips64", "mips64"},   {"loongarch64", "loong64"},
  };
  for (const auto& [name, suffix] : kAssets) {
    if (name == machine) return "Xray-linux-" + std::string(suffix) + ".zip";
  }
  return std::nullopt;
}

// Empty when uname() fails; coreAssetName() has no entry for an empty name and so returns nothing.
std::string machineName() {
  struct utsname name {};
  if (uname(&name) != 0) return {};
  return name.machine;
}

CoreRelease parseCoreRelease(std::string_view json, const std::string& assetName) {
  const auto& s = L10n::s();
  const auto answer = jsonread::parseOrDiscarded(json);
  if (!answer.is_object()) throw AppError(s.coreReleaseUnreadable);
  std::string tag = textOf(answer, "tag_name");
  // Only one letter is dropped: "v26.7.28" becomes "26.7.28", while a bare "v" becomes empty and
  // is refused below.
  if (!tag.empty() && (tag[0] == 'v' || tag[0] == 'V')) tag.erase(0, 1);
  const auto assets = answer.find("assets");
  if (tag.empty() || assets == answer.end() || !assets->is_array()) {
    throw AppError(s.coreReleaseUnreadable);
  }
  CoreRelease release{.version = tag, .archive = {}, .digestUrl = std::nullopt};
  bool found = false;
  // Walks the whole list without stopping at the archive, since its digest file may be listed
  // before or after it.
  for (const auto& asset : *assets) {
    if (!asset.is_object()) continue;
    const std::string name = textOf(asset, "name");
    const std::string url = textOf(asset, "browser_download_url");
    if (url.empty()) continue;
    if (name == assetName + ".dgst") release.digestUrl = url;
    if (name != assetName) continue;
    found = true;
    release.archive.name = name;
    release.archive.url = url;
    const auto size = asset.find("size");
    // A size that is absent or no integer stays unset; download() then has only the response's own
    // length to go by.
    if (size != asset.end() && size->is_number_integer())
      release.archive.size = size->get<int64_t>();
    const std::string digest = textOf(asset, "digest");
    // The prefix "sha256:" is seven characters long, hence substr(7). Another algorithm or a
    // malformed value leaves sha256 unset instead of failing the release, and digest() then skips
    // its cross-check.
    if (text::startsWithIgnoringAsciiCase(digest, "sha256:") && isSha256Hex(digest.substr(7))) {
      release.archive.sha256 = text::asciiLower(digest.substr(7));
    }
  }
  if (!found) throw AppError(s.coreNoAssetForMachine(assetName));
  return release;
}

// Splits each line at its first "=" and compares the lowered key, so "SHA2-256= AB…" is taken
// while lines for other algorithms or without "=" are passed over.
std::optional<std::string> parseCoreDigest(std::string_view body) {
  std::optional<std::string> found;
  size_t start = 0;
  while (start < body.size()) {
    size_t end = body.find('\n', start);
    // A last line without a newline runs to the end of the body; start then lands one past the
    // end, which stops the loop.
    if (end == std::string_view::npos) end = body.size();
    const std::string_view line = text::trim(body.substr(start, end - start));
    start = end + 1;
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string key = text::asciiLower(text::trim(line.substr(0, equals)));
    if (key != "sha2-256" && key != "sha256") continue;
    const std::string_view value = text::trim(line.substr(equals + 1));
    if (!isSha256Hex(value)) throw AppError(L10n::s().coreDigestMalformed);
    const std::string hex = text::asciiLower(value);
    // Compared after lowering, so the same hash given twice in different letter case is no
    // disagreement.
    if (found && *found != hex) throw AppError(L10n::s().coreDigestMalformed);
    found = hex;
  }
  return found;
}

// The lambda fills in the user agent before _client is built from the options, and keeps one the
// caller has set. Trailing slashes are cut from the origin because kLatestPath begins with one;
// otherwise the path would start with "//repos".
CoreReleaseClient::CoreReleaseClient(std::optional<std::string> origin, HttpClientOptions options)
    : _origin(origin.value_or(settings::coreReleasesOrigin())), _client([&] {
        // The release API turns away requests that carry no User-Agent.
        if (options.userAgent.empty()) options.userAgent = "DovoVUR/" + settings::appVersion();
        return options;
      }()) {
  while (!_origin.empty() && _origin.back() == '/') _origin.pop_back();
}

// Translates only failures to get an answer. An HTTP error status is still an answer and is
// returned, so each caller must check it.
Task<HttpResponse> CoreReleaseClient::_answer(HttpRequest request) {
  try {
    co_return co_await _client.send(std::move(request));
  } catch (const IoError&) {
    throwConnectionFailure();
  } catch (const TimeoutError&) {
    throwConnectionFailure();
  }
}

Task<CoreRelease> CoreReleaseClient::latest(std::string assetName) {
  HttpRequest request(_origin + kLatestPath);
  request.headers.add("Accept", "application/vnd.github+json");
  request.timeout = kAnswerTimeout;
  request.maxBodyBytes = kMaxAnswerBytes;
  const HttpResponse response = co_await _answer(std::move(request));
  if (response.status != 200) throw AppError(L10n::s().coreReleaseHttp(response.status));
  co_return parseCoreRelease(response.body, assetName);
}

// Without a digest URL this fails before any request, and a 404 or a body without a SHA-256 line
// gives the same message. When the API supplied a hash too, a returned value is equal to it.
Task<std::string> CoreReleaseClient::digest(CoreRelease release) {
  const auto& s = L10n::s();
  if (!release.digestUrl) throw AppError(s.coreDigestMissing);
  HttpRequest request(*release.digestUrl);
  request.timeout = kAnswerTimeout;
  request.maxBodyBytes = kMaxDigestBytes;
  const HttpResponse response = co_await _answer(std::move(request));
  if (response.status == 404) throw AppError(s.coreDigestMissing);
  if (response.status != 200) throw AppError(s.coreReleaseHttp(response.status));
  const std::optional<std::string> published = parseCoreDigest(response.body);
  if (!published) throw AppError(s.coreDigestMissing);
  if (release.archive.sha256 && *release.archive.sha256 != *published) {
    throw AppError(s.coreDigestMismatch);
  }
  co_return *published;
}

// The limit is applied three times: to the API's size before connecting, to the announced length
// before the file is opened, and to the running count, because the first two may be absent or
// wrong.
Task<std::string> CoreReleaseClient::download(CoreAsset asset, std::string file, int64_t maxBytes,
                                              Progress progress) {
  const auto& s = L10n::s();
  if (asset.size && *asset.size > maxBytes) throw AppError(s.coreDownloadTooLarge);
  HttpBodyStream body;
  try {
    HttpRequest request(asset.url);
    // Bounds the opening only. Each read below gets its own kChunkTimeout, so a slow but steady
    // download has no overall time limit here.
    request.openTimeout = kChunkTimeout;
    body = co_await _client.open(std::move(request));
  } catch (const IoError&) {
    throwConnectionFailure();
  } catch (const TimeoutError&) {
    throwConnectionFailure();
  }
  if (body.status != 200) throw AppError(s.coreReleaseHttp(body.status));
  std::optional<int64_t> total = body.contentLength;
  // The response's length wins and the API's size fills in for it; with neither, progress is
  // reported with no total.
  if (!total && asset.size) total = asset.size;
  if (total && *total > maxBytes) throw AppError(s.coreDownloadTooLarge);
  std::unique_ptr<GChecksum, ChecksumFree> checksum(g_checksum_new(G_CHECKSUM_SHA256));
  // Opened only once the status and the announced size have passed, so a refused answer does not
  // touch the file.
  FileWriter out(file, 0600);
  int64_t received = 0;
  for (;;) {
    std::string chunk;
    try {
      chunk = co_await body.read(kChunkTimeout);
    } catch (const IoError&) {
      throw AppError(s.coreDownloadShort);
    } catch (const TimeoutError&) {
      throw AppError(s.coreDownloadShort);
    }
    // An empty chunk marks the end of the body; the length check after the loop decides whether it
    // came too early.
    if (chunk.empty()) break;
    received += static_cast<int64_t>(chunk.size());
    // Tested before the chunk is hashed or appended, so no more than maxBytes is ever handed to
    // the writer. Exactly maxBytes is still accepted.
    if (received > maxBytes) throw AppError(s.coreDownloadTooLarge);
    g_checksum_update(checksum.get(), reinterpret_cast<const guchar*>(chunk.data()),
                      static_cast<gssize>(chunk.size()));
    out.append(chunk);
    if (progress) progress(received, total);
  }
  // Both the head and the release API say how long the file is: less is a
  // download that broke off, more is not the file they describe.
  if ((body.contentLength && received != *body.contentLength) ||
      (asset.size && received != *asset.size)) {
    throw AppError(s.coreDownloadShort);
  }
  // Reached only when the length agrees with every announced size; a short body throws before the
  // writer is finished.
  out.finish();
  // Reading the string closes the checksum, so no update may follow. The text belongs to the
  // checksum and has to be copied into the result before that is freed.
  co_return g_checksum_get_string(checksum.get());
}

}  // namespace zelk
