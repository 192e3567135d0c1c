#pragma once
// The core's release page on 127.0.0.1 for tests and benches: the release
// API's "latest" answer naming one archive and its digest file, the archive
// and the digest, each replaceable to show a fault. Zip archives are built
// in the test with libarchive, so no binary is committed.
#include <optional>
#include <string>
#include <vector>

#include "support/http_server.hpp"

namespace zelk::test {

struct ZipEntry {
  enum class Kind { file, symlink, folder };
  std::string name;
  std::string contents{};  // a link's target for symlinks
  Kind kind = Kind::file;
  int mode = 0644;
  // Leave the size out of the entry's header, as a streamed zip does.
  bool streamed = false;
};

// The bytes of a zip archive holding `entries` in order.
std::string makeZip(const std::vector<ZipEntry>& entries);

// The digest file as the release publishes it, for `bytes`.
std::string digestFileOf(const std::string& bytes);

class CoreReleaseServer {
 public:
  static constexpr const char* kAsset = "Xray-linux-64.zip";

  CoreReleaseServer();

  std::string origin() const { return server.url(""); }
  // Serves `archive` as release `version` with the digest file `digest`
  // (nothing: the release publishes none) and the API's own digest `apiDigest`.
  void publish(const std::string& version, std::string archive, std::optional<std::string> digest,
               std::optional<std::string> apiDigest = std::nullopt);
  // The archive's URL answers with these raw bytes and closes (a server
  // that dies part-way), instead of the archive.
  void serveArchiveFrom(const std::string& url) { _archiveUrl = url; }

  LocalHttpServer server;

 private:
  std::string _archiveUrl;
};

}  // namespace zelk::test
