/*
 * Collects DNS server addresses from resolv.conf text and reads the IPv6 switch, treating an
 * unreadable file as having nothing to say. Files are taken in the given order, and each address
 * is filtered before it joins the list, so the order of the result follows the order of the files.
 */
#include "core/services/xray/linux_dns.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>

#include "core/utils/link_text.hpp"
#include "core/utils/text.hpp"

namespace zelk {
namespace {

// An empty file gives an empty string, distinct from the nothing returned for one that cannot be
// opened or read.
std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

bool usableServer(const std::string& text) {
  GInetAddress* address = g_inet_address_new_from_string(text.c_str());
  if (!address) return false;
  const bool usable =
      !g_inet_address_get_is_loopback(address) && !g_inet_address_get_is_link_local(address);
  g_object_unref(address);
  return usable;
}

// Compares spelling, so two ways of writing one IPv6 address both stay.
void addOnce(std::vector<std::string>& list, std::string value) {
  if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(std::move(value));
}

}  // namespace

std::vector<std::string> LinuxDns::parseResolvConf(std::string_view text) {
  std::vector<std::string> servers;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = text::trim(text.substr(start, end - start));
    start = end + 1;
    if (!line.starts_with("nameserver")) continue;
    const auto fields = linktext::splitWords(line, "");
    if (fields.size() < 2) continue;
    // "fe80::1%eth0" becomes "fe80::1", which is then dropped as link-local.
    const std::string address(fields[1].substr(0, fields[1].find('%')));
    if (usableServer(address)) addOnce(servers, address);
  }
  return servers;
}

std::vector<std::string> LinuxDns::upstreams(const std::vector<std::string>& files) {
  std::vector<std::string> servers;
  for (const auto& file : files) {
    const auto text = readFile(file);
    if (!text) continue;
    for (auto& server : parseResolvConf(*text)) addOnce(servers, std::move(server));
  }
  return servers;
}

bool LinuxDns::ipv6Enabled(const std::string& disableIpv6File) {
  const auto text = readFile(disableIpv6File);
  // An unreadable file counts as IPv6 being off.
  return text && text::trim(*text) == "0";
}

}  // namespace zelk
