/*
 * Supplies the headers that identify this installation: a random id, created once and then read
 * back from the store, and the kernel release, read anew on each call.
 */
#include "core/features/keys/device_id.hpp"

#include <sys/random.h>
#include <sys/utsname.h>

#include <cstdio>
#include <stdexcept>

#include "core/storage/kv_store.hpp"

namespace zelk {
namespace {

std::string secureRandomHex(size_t bytes) {
  std::string raw(bytes, '\0');
  size_t done = 0;
  while (done < bytes) {
    // getrandom may deliver fewer bytes than asked for, so the loop continues after those already
    // filled.
    const ssize_t n = getrandom(raw.data() + done, bytes - done, 0);
    if (n < 0) throw std::runtime_error("no secure random source");
    done += static_cast<size_t>(n);
  }
  std::string hex;
  char buf[3];
  for (const char c : raw) {
    std::snprintf(buf, sizeof buf, "%02x", static_cast<unsigned char>(c));
    hex += buf;
  }
  return hex;
}

}  // namespace

std::string DeviceId::value() {
  KvStore& store = KvStore::instance();
  // A stored text under 16 characters is replaced. The 8 bytes below give exactly 16 digits; fewer
  // would fail this test and change the id on every call.
  if (auto stored = store.getString(kStoreKey); stored && stored->size() >= 16) return *stored;
  const std::string id = secureRandomHex(8);
  store.setString(kStoreKey, id);
  return id;
}

std::string DeviceId::osVersion() {
  // The kernel release ("6.1.0-18-amd64"): the part of the system's version
  // that says something about the device and holds no space.
  struct utsname names {};
  if (uname(&names) != 0) return "";
  const std::string release = names.release;
  return release.substr(0, release.find(' '));
}

HttpHeaders DeviceId::headers() {
  return HttpHeaders{{"x-hwid", value()}, {"x-device-os", "Linux"}, {"x-ver-os", osVersion()}};
}

}  // namespace zelk
