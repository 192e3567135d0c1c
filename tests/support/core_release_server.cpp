/*
 * Builds zip archives in memory with libarchive and serves them over the test HTTP server as a
 * release. publish describes the release in JSON and registers the routes for that description,
 * the archive and, if given, its digest file. Digests are taken as passed in and not compared with
 * the archive, so a test can also publish one that does not match.
 */
#include "support/core_release_server.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "core/utils/crypto.hpp"

namespace zelk::test {
namespace {

// Returning the full size tells libarchive that the whole block was taken.
la_ssize_t write(struct archive*, void* out, const void* bytes, size_t size) {
  static_cast<std::string*>(out)->append(static_cast<const char*>(bytes), size);
  return static_cast<la_ssize_t>(size);
}

}  // namespace

std::string makeZip(const std::vector<ZipEntry>& entries) {
  std::string out;
  struct archive* zip = archive_write_new();
  archive_write_set_format_zip(zip);
  // Without this libarchive pads the last block, and the string would end in bytes that are not
  // part of the zip.
  archive_write_set_bytes_in_last_block(zip, 1);
  if (archive_write_open(zip, &out, nullptr, &write, nullptr) != ARCHIVE_OK) {
    throw std::runtime_error(archive_error_string(zip));
  }
  for (const auto& item : entries) {
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, item.name.c_str());
    archive_entry_set_perm(entry, static_cast<mode_t>(item.mode));
    // A fixed time keeps the current clock out of the archive and so out of its digest.
    archive_entry_set_mtime(entry, 1766000000, 0);
    switch (item.kind) {
      case ZipEntry::Kind::file:
        archive_entry_set_filetype(entry, AE_IFREG);
        if (item.streamed) {
          // With the size unset, the header cannot state it and the zip writer records it after
          // the data.
          archive_entry_unset_size(entry);
        } else {
          archive_entry_set_size(entry, static_cast<la_int64_t>(item.contents.size()));
        }
        break;
      case ZipEntry::Kind::symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, item.contents.c_str());
        break;
      case ZipEntry::Kind::folder:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
    }
    if (archive_write_header(zip, entry) != ARCHIVE_OK) {
      throw std::runtime_error(archive_error_string(zip));
    }
    // A symlink's target was already set on the entry, and folders have no data.
    if (item.kind == ZipEntry::Kind::file && !item.contents.empty()) {
      archive_write_data(zip, item.contents.data(), item.contents.size());
    }
    archive_entry_free(entry);
  }
  // Closing writes the zip's central directory into out, so it must come before the return.
  archive_write_close(zip);
  archive_write_free(zip);
  return out;
}

// Only the SHA2-256 line depends on the bytes.
std::string digestFileOf(const std::string& bytes) {
  const std::string hex = crypto::hexLower(crypto::sha256(bytes));
  return "MD5= 00000000000000000000000000000000\nSHA1= 0000000000000000000000000000000000000000\n"
         "SHA2-256= " +
         hex + "\nSHA2-512= 00\n";
}

CoreReleaseServer::CoreReleaseServer() = default;

void CoreReleaseServer::publish(const std::string& version, std::string archive,
                                std::optional<std::string> digest,
                                std::optional<std::string> apiDigest) {
  // Version 1.2.3 gives the folder /download/v1.2.3/ and the tag v1.2.3. A non-empty _archiveUrl
  // replaces only the advertised address; the archive is still served below this folder.
  const std::string base = std::string("/download/v") + version + "/";
  nlohmann::json asset = {
      {"name", kAsset},
      {"browser_download_url", _archiveUrl.empty() ? server.url(base + kAsset) : _archiveUrl},
      {"size", archive.size()}};
  if (apiDigest) asset["digest"] = "sha256:" + *apiDigest;
  // The asset for another platform comes first, so a client that simply takes the first entry
  // picks the wrong one.
  nlohmann::json assets = nlohmann::json::array(
      {{{"name", "Xray-linux-arm64-v8a.zip"},
        {"browser_download_url", server.url(base + "Xray-linux-arm64-v8a.zip")}},
       asset});
  if (digest) {
    assets.push_back({{"name", std::string(kAsset) + ".dgst"},
                      {"browser_download_url", server.url(base + kAsset + ".dgst")}});
    server.on(base + kAsset + ".dgst",
              [digest](const ServedRequest&) { return Reply{.body = *digest}; });
  }
  const std::string answer = nlohmann::json{{"tag_name", "v" + version}, {"assets", assets}}.dump();
  server.on("/repos/XTLS/Xray-core/releases/latest", [answer](const ServedRequest&) {
    return Reply{.contentType = "application/json", .body = answer};
  });
  // The archive is moved only here, after its size has gone into the JSON. The handlers own their
  // data because they run after publish has returned.
  server.on(base + kAsset, [archive = std::move(archive)](const ServedRequest&) {
    return Reply{.contentType = "application/zip", .body = archive};
  });
}

}  // namespace zelk::test
