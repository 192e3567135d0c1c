#pragma once
// What the system resolves names with: its upstream DNS servers (from the
// resolv.conf files, local stubs and link-local servers left out) and whether
// IPv6 is switched on. Reads small system files; never fails.
#include <string>
#include <string_view>
#include <vector>

namespace zelk {

class LinuxDns {
 public:
  // systemd-resolved's real upstreams first, then the classic file.
  static inline const std::vector<std::string> kResolvConfFiles = {
      "/run/systemd/resolve/resolv.conf", "/etc/resolv.conf"};
  static inline const std::string kDisableIpv6File = "/proc/sys/net/ipv6/conf/all/disable_ipv6";

  // The addresses of every readable file, without duplicates, first seen first.
  static std::vector<std::string> upstreams(
      const std::vector<std::string>& files = kResolvConfFiles);

  // The "nameserver" addresses of one file that are neither loopback nor
  // link-local, zone suffixes cut off, each once.
  static std::vector<std::string> parseResolvConf(std::string_view text);

  // True exactly when the file holds "0" (trimmed).
  static bool ipv6Enabled(const std::string& disableIpv6File = kDisableIpv6File);
};

}  // namespace zelk
