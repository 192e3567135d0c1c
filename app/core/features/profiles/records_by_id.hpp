#pragma once
// The list operations that both stored lists (servers and subscriptions)
// share: records are identified by their `id`.
#include <algorithm>
#include <string>
#include <vector>

namespace zelk::records_by_id {

// The first record with the id (works on const lists too).
template <typename Records>
auto find(Records& records, const std::string& id) {
  return std::find_if(records.begin(), records.end(), [&](const auto& r) { return r.id == id; });
}

// Replaces the record with the same id in place, or puts the new one first.
template <typename Record>
void upsert(std::vector<Record>& records, const Record& record) {
  if (const auto it = find(records, record.id); it != records.end()) {
    *it = record;
  } else {
    records.insert(records.begin(), record);
  }
}

template <typename Record>
void removeAll(std::vector<Record>& records, const std::string& id) {
  std::erase_if(records, [&](const Record& r) { return r.id == id; });
}

}  // namespace zelk::records_by_id
