#pragma once
// The Xray core's releases: which archive fits this machine, what the release
// API says about the latest one, the SHA-256 published beside each archive,
// and a bounded, hashed download of it.
//
// Every failure throws AppError with a localised message the Core sheet
// shows; nothing here writes outside the file it was given.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/async/task.hpp"
#include "core/net/http_client.hpp"

namespace zelk {

struct CoreAsset {
  std::string name{};  // "Xray-linux-64.zip"
  std::string url{};
  std::optional<int64_t> size{};
  // The lower-case hex SHA-256 the release API gives ("digest": "sha256:…"),
  // when it gives one: a second opinion on the digest file.
  std::optional<std::string> sha256{};
};

struct CoreRelease {
  std::string version{};  // the tag without its leading "v"
  CoreAsset archive;
  std::optional<std::string> digestUrl{};  // "<asset>.dgst", when published
};

// The archive published for a machine as uname(2) names it ("x86_64" →
// "Xray-linux-64.zip"), or nothing for a machine without one.
std::optional<std::string> coreAssetName(std::string_view machine);
// This machine's name as uname(2) gives it.
std::string machineName();

// The release described by the API's JSON answer, with the archive named
// `assetName` and its digest file. Throws AppError when the answer cannot be
// read or has no such archive.
CoreRelease parseCoreRelease(std::string_view json, const std::string& assetName);

// The SHA-256 (lower-case hex) of a digest file: a line "SHA2-256= <hex>" or
// "SHA256=<hex>". Nothing when no such line exists; throws AppError when one
// is malformed or two disagree.
std::optional<std::string> parseCoreDigest(std::string_view text);

class CoreReleaseClient {
 public:
  static constexpr const char* kLatestPath = "/repos/XTLS/Xray-core/releases/latest";
  static constexpr auto kAnswerTimeout = std::chrono::seconds(20);
  static constexpr auto kChunkTimeout = std::chrono::seconds(30);
  static constexpr size_t kMaxAnswerBytes = 4 << 20;
  static constexpr size_t kMaxDigestBytes = 16 << 10;

  // `origin`: the release API's origin (the build setting by default).
  explicit CoreReleaseClient(std::optional<std::string> origin = {},
                             HttpClientOptions options = {});

  Task<CoreRelease> latest(std::string assetName);
  // The archive's SHA-256 from its digest file, cross-checked with the API's
  // when both exist. A missing or unreadable digest is refused.
  Task<std::string> digest(CoreRelease release);

  using Progress = std::function<void(int64_t received, std::optional<int64_t> total)>;
  // Streams the archive into `file` (created 0600), at most `maxBytes`, and
  // returns the lower-case hex SHA-256 of what arrived. A body shorter than
  // announced, or one that stops, throws.
  Task<std::string> download(CoreAsset asset, std::string file, int64_t maxBytes,
                             Progress progress);

 private:
  // The answer to a short request; a connection that fails says so plainly.
  Task<HttpResponse> _answer(HttpRequest request);

  std::string _origin;
  HttpClient _client;
};

}  // namespace zelk
