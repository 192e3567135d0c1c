/*
 * Draws random bytes from the kernel, hashes through GLib's incremental GChecksum and turns raw
 * bytes into text. Both SHA-256 functions feed a checksum they own and finish in digestOf, one
 * from memory and one from a file read in blocks. Digests come back as raw bytes, so a caller who
 * wants text passes them on to hexLower or base64UrlNoPadding.
 */
#include "core/utils/crypto.hpp"

#include <glib.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

#include "core/utils/base64.hpp"

namespace zelk::crypto {
namespace {

struct ChecksumFree {
  void operator()(GChecksum* checksum) const { g_checksum_free(checksum); }
};
using Checksum = std::unique_ptr<GChecksum, ChecksumFree>;

// Reading the digest closes the checksum, so it must come after the last update.
std::string digestOf(GChecksum* checksum) {
  std::string digest(32, '\0');
  // Goes in as the room available and comes back as the number of bytes written.
  gsize length = digest.size();
  g_checksum_get_digest(checksum, reinterpret_cast<guint8*>(digest.data()), &length);
  digest.resize(length);
  return digest;
}

}  // namespace

std::string secureRandomBytes(size_t count) {
  std::string bytes(count, '\0');
  size_t filled = 0;
  while (filled < count) {
    const ssize_t n = getrandom(bytes.data() + filled, count - filled, 0);
    if (n < 0) {
      // A signal interrupted the call before it delivered anything; `filled` is unchanged, so the
      // same range is asked for again.
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    // getrandom may deliver less than asked for, so the loop goes on from where it stopped.
    filled += static_cast<size_t>(n);
  }
  return bytes;
}

std::string sha256(std::string_view bytes) {
  Checksum checksum(g_checksum_new(G_CHECKSUM_SHA256));
  g_checksum_update(checksum.get(), reinterpret_cast<const guchar*>(bytes.data()),
                    static_cast<gssize>(bytes.size()));
  return digestOf(checksum.get());
}

std::optional<std::string> sha256OfFile(const std::string& path) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) return std::nullopt;
  Checksum checksum(g_checksum_new(G_CHECKSUM_SHA256));
  char buffer[64 * 1024];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
    g_checksum_update(checksum.get(), reinterpret_cast<const guchar*>(buffer),
                      static_cast<gssize>(n));
  }
  // fread returns 0 both at the end of the file and on an error. Without this test a failed read
  // would give the digest of a truncated file.
  if (std::ferror(file.get())) return std::nullopt;
  return digestOf(checksum.get());
}

std::string hexLower(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  // The unsigned type keeps bytes from 0x80 up from becoming negative indexes: 0xAF gives 10 and
  // 15, so "af".
  for (const unsigned char c : bytes) {
    hex.push_back(kDigits[c >> 4]);
    hex.push_back(kDigits[c & 0x0f]);
  }
  return hex;
}

std::string base64UrlNoPadding(std::string_view bytes) {
  // A 32-byte digest encodes to 44 characters, the last one "=", and so leaves 43.
  std::string text = base64::encode(bytes);
  while (!text.empty() && text.back() == '=') text.pop_back();
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return text;
}

}  // namespace zelk::crypto
