/*
 * Keeps a small key file per bus name as the only copy of what was set up for it, so a later
 * process can read back what an earlier one left. No record is cached: a change loads the file,
 * edits the list in memory and replaces the whole file, and dropping the last item deletes it.
 * Loading and replacing are separate steps without a lock, so changes to one record must not
 * overlap.
 */
#include "helper/session_record.hpp"

#include <gio/gio.h>
#include <glib/gstdio.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>

namespace zelk::helper {
namespace {

constexpr const char* kSession = "Session";
constexpr const char* kItems = "Items";
constexpr const char* kSuffix = ".session";

struct KindName {
  ItemKind kind;
  const char* name;
};
// Both write() and read() walk this table, so a kind left out of it would silently vanish from the
// files. The names are the keys on disk: renaming one hides the items in files already written.
constexpr std::array<KindName, 4> kKinds{{{ItemKind::tempFile, "TempFile"},
                                          {ItemKind::firewallTable, "FirewallTable"},
                                          {ItemKind::keptFirewallTable, "KeptFirewallTable"},
                                          {ItemKind::linkDns, "LinkDns"}}};

}  // namespace

SessionRecords::SessionRecords(std::string runDir) : _dir(std::move(runDir) + "/sessions") {
  g_mkdir_with_parents(_dir.c_str(), 0700);
}

// For example, ":1.42" becomes "_1.42.session". Replacing "/" as well keeps the result a single
// file name inside the folder. The mapping can't be undone, which is why the record stores the bus
// name itself.
std::string SessionRecords::fileOf(const std::string& busName) const {
  // Unique names are ":1.42": keep the digits and dots.
  std::string name = busName;
  std::replace(name.begin(), name.end(), ':', '_');
  std::replace(name.begin(), name.end(), '/', '_');
  return _dir + "/" + name + kSuffix;
}

// Items are grouped by kind, so only the order within a kind survives. If a LinkDns item is added
// before a TempFile one, read() returns the TempFile first. Kinds without items get no key.
void SessionRecords::write(const SessionRecord& record) const {
  GKeyFile* keys = g_key_file_new();
  g_key_file_set_string(keys, kSession, "BusName", record.key.busName.c_str());
  g_key_file_set_uint64(keys, kSession, "Uid", record.key.uid);
  g_key_file_set_uint64(keys, kSession, "Pid", static_cast<guint64>(record.key.pid));
  g_key_file_set_uint64(keys, kSession, "StartTime", record.key.startTime);
  for (const KindName& kind : kKinds) {
    std::vector<const char*> values;
    for (const SessionItem& item : record.items) {
      if (item.kind == kind.kind) values.push_back(item.value.c_str());
    }
    if (!values.empty()) {
      g_key_file_set_string_list(keys, kItems, kind.name, values.data(), values.size());
    }
  }
  gsize length = 0;
  gchar* text = g_key_file_to_data(keys, &length, nullptr);
  g_key_file_free(keys);
  // The consistent mode replaces the file as a whole, so an interrupted write doesn't leave a
  // half-written record in its place.
  g_file_set_contents_full(fileOf(record.key.busName).c_str(), text, static_cast<gssize>(length),
                           G_FILE_SET_CONTENTS_CONSISTENT, 0600, nullptr);
  g_free(text);
}

// A file that can't be loaded or has no BusName gives no record. Other missing values are
// tolerated: numbers read as 0 and an absent kind adds no items.
std::optional<SessionRecord> SessionRecords::read(const std::string& file) {
  GKeyFile* keys = g_key_file_new();
  std::optional<SessionRecord> record;
  if (g_key_file_load_from_file(keys, file.c_str(), G_KEY_FILE_NONE, nullptr)) {
    if (gchar* bus = g_key_file_get_string(keys, kSession, "BusName", nullptr)) {
      record.emplace();
      record->key.busName = bus;
      g_free(bus);
      record->key.uid = static_cast<uid_t>(g_key_file_get_uint64(keys, kSession, "Uid", nullptr));
      record->key.pid = static_cast<pid_t>(g_key_file_get_uint64(keys, kSession, "Pid", nullptr));
      record->key.startTime = g_key_file_get_uint64(keys, kSession, "StartTime", nullptr);
      for (const KindName& kind : kKinds) {
        gchar** values = g_key_file_get_string_list(keys, kItems, kind.name, nullptr, nullptr);
        for (gchar** value = values; value != nullptr && *value != nullptr; ++value) {
          record->items.push_back({kind.kind, *value});
        }
        g_strfreev(values);
      }
    }
  }
  g_key_file_free(keys);
  return record;
}

// The key counts only when the record is created; an existing record keeps the uid, pid and start
// time it was stored with. Duplicates aren't filtered out.
void SessionRecords::add(const SessionKey& key, const SessionItem& item) {
  SessionRecord record = find(key.busName).value_or(SessionRecord{key, {}});
  record.items.push_back(item);
  write(record);
}

void SessionRecords::drop(const std::string& busName, const SessionItem& item) {
  std::optional<SessionRecord> record = find(busName);
  if (!record) return;
  // Removes every equal item, so one drop undoes two adds of the same kind and value.
  std::erase(record->items, item);
  if (record->items.empty()) {
    erase(busName);
  } else {
    write(*record);
  }
}

std::optional<SessionRecord> SessionRecords::find(const std::string& busName) const {
  return read(fileOf(busName));
}

// Includes the kept record, which is a file like the others. Unreadable files are skipped, a
// missing folder gives an empty list, and the order is whatever the directory yields.
std::vector<SessionRecord> SessionRecords::all() const {
  std::vector<SessionRecord> records;
  GDir* dir = g_dir_open(_dir.c_str(), 0, nullptr);
  if (dir == nullptr) return records;
  while (const char* name = g_dir_read_name(dir)) {
    if (!g_str_has_suffix(name, kSuffix)) continue;
    if (auto record = read(_dir + "/" + name)) records.push_back(std::move(*record));
  }
  g_dir_close(dir);
  return records;
}

void SessionRecords::erase(const std::string& busName) {
  g_unlink(fileOf(busName).c_str());
}

uint64_t SessionRecords::processStartTime(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::stringstream text;
  text << in.rdbuf();
  const std::string stat = text.str();
  // The command name in parentheses may hold spaces; fields follow the last ')'.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  // Skips the parenthesis and the space after it, so the first word read is the state.
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  // Field 22 of the file is the 20th after the name: state is field 3.
  for (int i = 3; i <= 22 && fields >> field; ++i) {
    if (i == 22) return g_ascii_strtoull(field.c_str(), nullptr, 10);
  }
  return 0;
}

}  // namespace zelk::helper
