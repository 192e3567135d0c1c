#pragma once
// The application's only persistent settings store: one flat JSON object of
// text and boolean values in "zelk_store.json", held in memory and rewritten
// atomically after every change. One store per process, opened by init()
// before anything reads settings.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace zelk {

using KvValue = std::variant<std::string, bool>;
// Insertion-ordered entries: an updated key keeps its place, a new one goes last.
using KvEntries = std::vector<std::pair<std::string, KvValue>>;

class KvStore {
 public:
  static constexpr const char* kFileName = "zelk_store.json";

  // Opens the store in the application-support directory (with the legacy
  // import on a first run) and makes it the instance.
  static KvStore& init();
  // The open store; StateError "KvStore.init() не вызван" before init().
  static KvStore& instance();
  // Replaces the instance (tests, or a second init). Null clears it.
  static void setInstance(std::unique_ptr<KvStore> store);

  static std::unique_ptr<KvStore> open(const std::string& file,
                                       const std::vector<std::string>& legacyDirs);
  // The initial map from the first legacy directory that holds a store.
  static KvEntries _migrate(const std::vector<std::string>& legacyDirs);

  std::optional<std::string> getString(std::string_view key) const;
  bool getBool(std::string_view key) const;
  void setString(std::string_view key, std::string_view value);
  void setBool(std::string_view key, bool value);
  void remove(std::string_view key);

  const std::string& path() const { return _path; }
  const KvEntries& entries() const { return _entries; }

 private:
  KvStore(std::string path, KvEntries entries);
  const KvValue* find(std::string_view key) const;
  void set(std::string_view key, KvValue value);
  void _flush();
  std::string encode() const;

  std::string _path;
  KvEntries _entries;
  std::unordered_map<std::string, size_t> _index;
};

}  // namespace zelk
