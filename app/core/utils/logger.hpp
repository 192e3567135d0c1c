#pragma once
// The VPN log: a small in-memory buffer of what the VPN machinery does, kept
// for the logs screen and for support requests. Nothing here touches disk;
// each entry is also a GLib debug line of kVpnLogDomain, which only
// G_MESSAGES_DEBUG=zelk-vpn prints.
#include <deque>
#include <exception>
#include <string>
#include <string_view>

#include "core/utils/date_time.hpp"

namespace zelk {

enum class VpnLogLevel { info, error };

struct VpnLogEntry {
  VpnLogLevel level = VpnLogLevel::info;
  std::string message;  // with its prefix
  DateTime time;

  std::string timeStr() const;   // "HH:MM:SS", local time
  std::string toString() const;  // "[HH:MM:SS] message"
};

inline constexpr size_t kVpnLogCapacity = 500;
inline constexpr char kVpnLogDomain[] = "zelk-vpn";

// Oldest first, at most kVpnLogCapacity entries. Read and cleared by the logs screen.
std::deque<VpnLogEntry>& vpnLogBuffer();

void logVpnInfo(std::string_view text);
void logVpnError(std::string_view text);
void logVpnError(std::string_view text, const std::exception& error);
void logVpnError(std::string_view text, std::exception_ptr error);
void logVpnError(std::string_view text, std::string_view errorText);
// A line printed by the core; an error when it holds the word ERROR or FATAL.
void logVpnCore(std::string_view line);

}  // namespace zelk
