#pragma once
// What the helper set up for each client session, one file per session
// under {run}/sessions. A session is a caller's bus connection, told apart
// from a later one that reuses the process id by the process's start time.
// The folder lives in /run: what the records describe (temporary copies, the
// kill switch's table, the tunnel link's DNS) ends at reboot, and so do they.
// Each item has a kind; the helper undoes an item by its kind when the
// session ends, dies, or asks. A table the user asked to keep outlives its
// session: it moves to the record named kKeptRecord, which no session owns,
// until a client blocks or unblocks again.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zelk::helper {

struct SessionKey {
  std::string busName;
  uid_t uid = 0;
  pid_t pid = 0;
  // Clock ticks after boot at which the process started (0 if unknown).
  uint64_t startTime = 0;
};

enum class ItemKind {
  // A copy being written; removed when its session ends unfinished.
  tempFile,
  // The kill switch's table; removed when its session ends. Value "lan"
  // when it lets the local network through, else "nolan".
  firewallTable,
  // The same, for a session that asked to stay blocked should it die:
  // kept then, and removed only when its session asks.
  keptFirewallTable,
  // The tunnel link's DNS settings; value the link's index. Reverted when
  // its session ends.
  linkDns,
};

inline constexpr const char* kKeptRecord = "kept";

struct SessionItem {
  ItemKind kind;
  std::string value;
  bool operator==(const SessionItem&) const = default;
};

struct SessionRecord {
  SessionKey key;
  std::vector<SessionItem> items;
};

class SessionRecords {
 public:
  explicit SessionRecords(std::string runDir);

  // Adds an item to the session's record, creating the record if needed.
  void add(const SessionKey& key, const SessionItem& item);
  // Drops one item; the record goes when it holds nothing.
  void drop(const std::string& busName, const SessionItem& item);
  std::optional<SessionRecord> find(const std::string& busName) const;
  std::vector<SessionRecord> all() const;
  void erase(const std::string& busName);

  // When the process `pid` started, from /proc (0 when it is gone).
  static uint64_t processStartTime(pid_t pid);

 private:
  std::string fileOf(const std::string& busName) const;
  void write(const SessionRecord& record) const;
  static std::optional<SessionRecord> read(const std::string& file);
  std::string _dir;
};

}  // namespace zelk::helper
