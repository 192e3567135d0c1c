/*
 * Collects messages in one in-memory queue shared by the whole process. The public log functions
 * add a prefix, choose a level and end in addToBuffer, which stamps the time, emits the debug line
 * and trims the queue. Lines from the core carry no level, so theirs is taken from the words in
 * them. Exceptions are turned into text before they are stored.
 */
#include "core/utils/logger.hpp"

#include <glib.h>

#include <cstdio>

#include "core/utils/errors.hpp"

namespace zelk {
namespace {

void addToBuffer(VpnLogLevel level, std::string message) {
  auto& buffer = vpnLogBuffer();
  buffer.push_back(VpnLogEntry{level, std::move(message), wallNow()});
  // Also a debug line, shown with G_MESSAGES_DEBUG=zelk-vpn: the whole story
  // of a run in a terminal, beyond the buffer's limit and after a crash.
  g_log(kVpnLogDomain, G_LOG_LEVEL_DEBUG, "%s", buffer.back().toString().c_str());
  // One entry is added per call, so removing one is enough: 501 goes back to 500. The oldest goes,
  // and references to it end here.
  if (buffer.size() > kVpnLogCapacity) buffer.pop_front();
}

// Bytes of non-ASCII letters are not word characters, so a Cyrillic letter next to ERROR counts as
// a boundary.
bool isWordChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// "\b(ERROR|FATAL)\b", case-insensitive, over ASCII word characters.
bool hasErrorWord(std::string_view line) {
  for (std::string_view word : {std::string_view("ERROR"), std::string_view("FATAL")}) {
    // Written as a sum because line.size() - word.size() would wrap around for lines shorter than
    // the word.
    for (size_t i = 0; i + word.size() <= line.size(); ++i) {
      if (g_ascii_strncasecmp(line.data() + i, word.data(), word.size()) != 0) continue;
      // Both neighbours must be outside the word: "[error] x" matches, while "errors" and
      // "ERROR_CODE" do not.
      const bool startOk = i == 0 || !isWordChar(static_cast<unsigned char>(line[i - 1]));
      const size_t end = i + word.size();
      const bool endOk = end == line.size() || !isWordChar(static_cast<unsigned char>(line[end]));
      if (startOk && endOk) return true;
    }
  }
  return false;
}

}  // namespace

std::string VpnLogEntry::timeStr() const {
  const LocalFields f = localFields(time);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", f.hour, f.minute, f.second);
  return buf;
}

std::string VpnLogEntry::toString() const { return "[" + timeStr() + "] " + message; }

// The queue is created on first use, so logging works even during the start-up of other static
// objects.
std::deque<VpnLogEntry>& vpnLogBuffer() {
  static std::deque<VpnLogEntry> buffer;
  return buffer;
}

void logVpnInfo(std::string_view text) { addToBuffer(VpnLogLevel::info, "ℹ " + std::string(text)); }

void logVpnError(std::string_view text) {
  addToBuffer(VpnLogLevel::error, "✗ " + std::string(text));
}

void logVpnError(std::string_view text, std::string_view errorText) {
  addToBuffer(VpnLogLevel::error, "✗ " + std::string(text) + ": " + std::string(errorText));
}

void logVpnError(std::string_view text, const std::exception& error) {
  // The temporary string behind the view lives until the call returns, and by then the text has
  // been copied into the entry.
  logVpnError(text, std::string_view(textForm(error)));
}

void logVpnError(std::string_view text, std::exception_ptr error) {
  // Without this test a null pointer would add ": null" to the message.
  if (!error) return logVpnError(text);
  logVpnError(text, std::string_view(textForm(error)));
}

void logVpnCore(std::string_view line) {
  // The level is judged on the bare line, before the prefix is added.
  addToBuffer(hasErrorWord(line) ? VpnLogLevel::error : VpnLogLevel::info,
              "ядро: " + std::string(line));
}

}  // namespace zelk
