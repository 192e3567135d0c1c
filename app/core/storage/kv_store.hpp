#pragma once
// The application's only persistent settings store: one flat JSON object of
// text and boolean values in "zelk_store.json", held in memory and rewritten
// atomically after changes. One store per process, opened by init() before
// anything reads settings.
//
// Writing: a change marks the store dirty and the write happens on a later
// turn of the loop, so all changes made in one turn (one paste, one import,
// one removal) land in one write. The write itself (temporary file, fsync,
// rename) runs on a worker thread over a snapshot of the text taken on the
// loop's thread; at most one write is in flight and the next one takes the
// state as it is when that one ends, so a newer snapshot never lands before
// an older one. A crash at any moment leaves the old or the new file. A
// process that ends normally calls flush() first.
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "core/async/loop.hpp"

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
  // flush() of the open store, when there is one: where a process ends.
  static void flushInstance();
  // Replaces the instance (tests, or a second init). Null clears it.
  static void setInstance(std::unique_ptr<KvStore> store);

  static std::unique_ptr<KvStore> open(const std::string& file,
                                       const std::vector<std::string>& legacyDirs);
  // One text value read straight from a store file, for the moment before
  // the store is opened (the toolkit's language is chosen before it starts).
  // Nothing when the file, the key or a text value is not there.
  static std::optional<std::string> peekString(const std::string& file, std::string_view key);

  std::optional<std::string> getString(std::string_view key) const;
  bool getBool(std::string_view key) const;
  void setString(std::string_view key, std::string_view value);
  void setBool(std::string_view key, bool value);
  void remove(std::string_view key);

  // Blocks until every change made so far is on disk, or its write failed
  // and was logged. For the ends of processes (and tests); the application
  // never calls it while it runs.
  void flush();
  // Writes completed (or failed) since the store was opened, the first one
  // included: how tests and benchmarks see that changes were coalesced.
  uint64_t writes() const { return _writes; }

  // While a batch lives, changes are held back; when the last batch ends
  // they are written together, so an action that awaits between its steps
  // still reaches the disk in one write. flush() writes regardless.
  class [[nodiscard]] Batch {
   public:
    explicit Batch(KvStore& store);
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

   private:
    KvStore& _store;
  };

  const std::string& path() const { return _path; }
  const KvEntries& entries() const { return _entries; }

  ~KvStore();
  KvStore(const KvStore&) = delete;
  KvStore& operator=(const KvStore&) = delete;

 private:
  friend struct KvStoreTestAccess;
  class Writer;

  // The initial map from the first legacy directory that holds a store.
  static KvEntries _migrate(const std::vector<std::string>& legacyDirs);

  KvStore(std::string path, KvEntries entries);
  const KvValue* find(std::string_view key) const;
  void set(std::string_view key, KvValue value);
  void _changed();
  void _schedule();
  void _startWrite();
  void _writerDone();
  void _finishWrite(std::exception_ptr error);
  void _writeNow();
  std::string encode() const;

  std::string _path;
  KvEntries _entries;
  std::unordered_map<std::string, size_t> _index;

  uint64_t _generation = 0;  // changes made
  uint64_t _submitted = 0;   // the generation of the last snapshot taken
  bool _inFlight = false;
  uint64_t _writes = 0;
  int _batches = 0;
  PostHandle _turn;  // the write scheduled for a later turn
  std::unique_ptr<Writer> _writer;
  std::shared_ptr<KvStore*> _self;  // cleared on destruction; the worker's reports check it
};

}  // namespace zelk
