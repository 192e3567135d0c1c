#include "core/storage/kv_store.hpp"

#include <glib.h>

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <thread>

#include "core/storage/legacy_mmkv.hpp"
#include "core/storage/paths.hpp"
#include "core/utils/errors.hpp"
#include "core/utils/json_read.hpp"
#include "core/utils/logger.hpp"

namespace zelk {
namespace {

std::unique_ptr<KvStore>& instanceSlot() {
  static std::unique_ptr<KvStore> store;
  return store;
}

void appendJsonString(std::string& out, std::string_view s) {
  static const char* hex = "0123456789abcdef";
  out += '"';
  // Copy runs of plain characters at once: the stored lists are megabytes.
  size_t plain = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + plain, i - plain);
    plain = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 0xf];
    }
  }
  out.append(s.data() + plain, s.size() - plain);
  out += '"';
}

std::string readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("FileSystemException: Cannot open file, path = '" + path + "'");
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad())
    throw std::runtime_error("FileSystemException: Cannot read file, path = '" + path + "'");
  return buffer.str();
}

// One complete write of the store: the directory if missing, then the text
// to "{path}.tmp", fsync, rename over the file. Nothing when it worked.
std::exception_ptr writeSnapshot(const std::string& path, const std::string& text) {
  try {
    gchar* dir = g_path_get_dirname(path.c_str());
    const std::string directory(dir);
    g_free(dir);
    paths::ensureDir(directory);
    paths::writeFileAtomic(path, text, 0600, ".tmp");
    return nullptr;
  } catch (...) {
    return std::current_exception();
  }
}

void logWriteFailure(std::exception_ptr error) {
  if (error) logVpnError("Не удалось сохранить настройки", error);
}

}  // namespace

// The worker thread of one store: writes the snapshot it is handed, one at a
// time, and reports each end through `report` (called on the worker).
class KvStore::Writer {
 public:
  Writer(std::string path, std::function<void()> report)
      : _path(std::move(path)), _report(std::move(report)) {}
  ~Writer() {
    {
      std::lock_guard lock(_mutex);
      _stopping = true;
    }
    _changed.notify_all();
    if (_thread.joinable()) _thread.join();
  }

  // Only while no write is in hand.
  void submit(std::string text) {
    std::lock_guard lock(_mutex);
    _text = std::move(text);
    _pending = true;
    _busy = true;
    if (!_thread.joinable()) _thread = std::thread([this] { run(); });
    _changed.notify_all();
  }

  // The outcome of the write that ended, once: a null error when it worked.
  std::optional<std::exception_ptr> take() {
    std::lock_guard lock(_mutex);
    return std::exchange(_outcome, std::nullopt);
  }

  // Blocks until the write in hand has ended, then takes its outcome.
  std::optional<std::exception_ptr> waitAndTake() {
    std::unique_lock lock(_mutex);
    _changed.wait(lock, [this] { return !_busy; });
    return std::exchange(_outcome, std::nullopt);
  }

 private:
  void run() {
    std::unique_lock lock(_mutex);
    for (;;) {
      _changed.wait(lock, [this] { return _pending || _stopping; });
      if (!_pending) return;
      _pending = false;
      const std::string text = std::move(_text);
      lock.unlock();
      std::exception_ptr error = writeSnapshot(_path, text);
      lock.lock();
      _outcome = error;
      _busy = false;
      _changed.notify_all();
      lock.unlock();
      _report();
      lock.lock();
    }
  }

  const std::string _path;
  const std::function<void()> _report;
  std::mutex _mutex;
  std::condition_variable _changed;
  std::string _text;
  bool _pending = false;  // text handed over, not yet picked up
  bool _busy = false;     // handed over and not yet written
  bool _stopping = false;
  std::optional<std::exception_ptr> _outcome;
  std::thread _thread;
};

KvStore::KvStore(std::string path, KvEntries entries)
    : _path(std::move(path)),
      _entries(std::move(entries)),
      _self(std::make_shared<KvStore*>(this)) {
  for (size_t i = 0; i < _entries.size(); ++i) _index.emplace(_entries[i].first, i);
  // The worker's report reaches the loop's thread as an idle source of the
  // default context; a store that is gone by then is simply not called.
  _writer = std::make_unique<Writer>(_path, [self = _self] {
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_name(source, "zelk store written");
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
          if (KvStore* store = **static_cast<std::shared_ptr<KvStore*>*>(data))
            store->_writerDone();
          return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<KvStore*>(self),
        [](gpointer data) { delete static_cast<std::shared_ptr<KvStore*>*>(data); });
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
  });
}

KvStore::~KvStore() {
  flush();
  *_self = nullptr;
}

KvStore& KvStore::init() {
  const std::string support = paths::applicationSupportDir();
  std::vector<std::string> legacy{support + "/mmkv"};
  if (const auto documents = paths::documentsDir()) legacy.push_back(*documents + "/mmkv");
  instanceSlot() = open(support + "/" + kFileName, legacy);
  return *instanceSlot();
}

KvStore& KvStore::instance() {
  if (!instanceSlot()) throw StateError("KvStore.init() не вызван");
  return *instanceSlot();
}

void KvStore::flushInstance() {
  if (instanceSlot()) instanceSlot()->flush();
}

void KvStore::setInstance(std::unique_ptr<KvStore> store) {
  instanceSlot() = std::move(store);
}

std::unique_ptr<KvStore> KvStore::open(const std::string& file,
                                       const std::vector<std::string>& legacyDirs) {
  // Reopening the file of the open store reads what that store holds.
  if (instanceSlot() && instanceSlot()->path() == file) instanceSlot()->flush();
  if (!g_file_test(file.c_str(), G_FILE_TEST_EXISTS)) {
    std::unique_ptr<KvStore> store(new KvStore(file, _migrate(legacyDirs)));
    store->_writeNow();
    return store;
  }
  try {
    const std::string text = readWholeFile(file);
    const auto json = jsonread::parse(text);  // nesting is capped: a crafted file cannot crash us
    if (json.is_object()) {
      KvEntries entries;
      for (const auto& [key, value] : json.items()) {
        if (value.is_string()) {
          entries.emplace_back(key, value.get<std::string>());
        } else if (value.is_boolean()) {
          entries.emplace_back(key, value.get<bool>());
        }
      }
      // A key given twice in the file: the later value wins, in the first place.
      KvEntries unique;
      std::unordered_map<std::string, size_t> seen;
      for (auto& entry : entries) {
        auto [it, added] = seen.emplace(entry.first, unique.size());
        if (added) {
          unique.push_back(std::move(entry));
        } else {
          unique[it->second].second = std::move(entry.second);
        }
      }
      return std::unique_ptr<KvStore>(new KvStore(file, std::move(unique)));
    }
  } catch (const std::exception& e) {
    logVpnError("Хранилище не читается, начинаем с чистого листа", e);
  }
  const std::string broken = file + ".broken";
  std::rename(file.c_str(), broken.c_str());  // a failed move is ignored
  std::unique_ptr<KvStore> store(new KvStore(file, {}));
  store->_writeNow();
  return store;
}

// The store is one flat object whose values are texts and booleans (nested
// data lives escaped inside texts), so a key is a quoted name, not escaped,
// followed by a colon: found by a scan, without parsing megabytes of server
// lists on the way.
std::optional<std::string> KvStore::peekString(const std::string& file, std::string_view key) {
  std::string text;
  try {
    text = readWholeFile(file);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  const auto escaped = [&text](size_t quote) {
    size_t slashes = 0;
    while (quote > slashes && text[quote - slashes - 1] == '\\') ++slashes;
    return slashes % 2 == 1;
  };
  const auto skipSpace = [&text](size_t at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\n' || text[at] == '\r' ||
                                text[at] == '\t'))
      ++at;
    return at;
  };
  const std::string quoted = "\"" + std::string(key) + "\"";
  std::optional<std::string> found;
  // A key given twice: the later value wins, as when the store opens.
  for (size_t at = text.find(quoted); at != std::string::npos; at = text.find(quoted, at + 1)) {
    if (escaped(at)) continue;
    size_t next = skipSpace(at + quoted.size());
    if (next >= text.size() || text[next] != ':') continue;
    next = skipSpace(next + 1);
    if (next >= text.size() || text[next] != '"') {
      found.reset();  // not a text
      continue;
    }
    size_t close = next + 1;
    while (close < text.size() && (text[close] != '"' || escaped(close))) ++close;
    if (close >= text.size()) return std::nullopt;
    const std::string raw = text.substr(next + 1, close - next - 1);
    // Values with escapes are left to the store itself: the ones read here are plain.
    found = raw.find('\\') == std::string::npos ? std::optional(raw) : std::nullopt;
  }
  return found;
}

KvEntries KvStore::_migrate(const std::vector<std::string>& legacyDirs) {
  KvEntries result;
  for (const auto& dir : legacyDirs) {
    const auto raw = LegacyMmkv::read(dir);
    if (!raw) continue;
    for (const auto& [key, bytes] : *raw) {
      if (key == "auto_select") {
        if (const auto value = LegacyMmkv::decodeBool(bytes)) result.emplace_back(key, *value);
      } else if (const auto value = LegacyMmkv::decodeString(bytes)) {
        result.emplace_back(key, *value);
      }
    }
    logVpnInfo("Данные перенесены из MMKV: " + std::to_string(result.size()) + " ключей");
    return result;
  }
  return result;
}

const KvValue* KvStore::find(std::string_view key) const {
  const auto it = _index.find(std::string(key));
  return it == _index.end() ? nullptr : &_entries[it->second].second;
}

std::optional<std::string> KvStore::getString(std::string_view key) const {
  const KvValue* value = find(key);
  if (value == nullptr || !std::holds_alternative<std::string>(*value)) return std::nullopt;
  return std::get<std::string>(*value);
}

bool KvStore::getBool(std::string_view key) const {
  const KvValue* value = find(key);
  return value != nullptr && std::holds_alternative<bool>(*value) && std::get<bool>(*value);
}

void KvStore::set(std::string_view key, KvValue value) {
  const auto it = _index.find(std::string(key));
  if (it != _index.end()) {
    if (_entries[it->second].second == value) return;
    _entries[it->second].second = std::move(value);
  } else {
    _index.emplace(std::string(key), _entries.size());
    _entries.emplace_back(std::string(key), std::move(value));
  }
  _changed();
}

void KvStore::setString(std::string_view key, std::string_view value) {
  set(key, KvValue(std::string(value)));
}

void KvStore::setBool(std::string_view key, bool value) {
  set(key, KvValue(value));
}

void KvStore::remove(std::string_view key) {
  const auto it = _index.find(std::string(key));
  if (it == _index.end()) return;
  const size_t at = it->second;
  _entries.erase(_entries.begin() + static_cast<std::ptrdiff_t>(at));
  _index.erase(it);
  for (auto& [k, i] : _index) {
    if (i > at) --i;
  }
  _changed();
}

std::string KvStore::encode() const {
  size_t estimate = 2;
  for (const auto& [key, value] : _entries) {
    estimate += key.size() + 8;
    if (const auto* s = std::get_if<std::string>(&value)) estimate += s->size() + s->size() / 8;
  }
  std::string out;
  out.reserve(estimate);
  out += '{';
  bool first = true;
  for (const auto& [key, value] : _entries) {
    if (!first) out += ',';
    first = false;
    appendJsonString(out, key);
    out += ':';
    if (const auto* s = std::get_if<std::string>(&value)) {
      appendJsonString(out, *s);
    } else {
      out += std::get<bool>(value) ? "true" : "false";
    }
  }
  out += '}';
  return out;
}

void KvStore::_changed() {
  ++_generation;
  _schedule();
}

void KvStore::_schedule() {
  if (_batches > 0 || _inFlight || _turn.pending() || _submitted == _generation) return;
  _turn = post([this] { _startWrite(); });
}

void KvStore::_startWrite() {
  if (_batches > 0 || _inFlight || _submitted == _generation) return;
  _submitted = _generation;
  _inFlight = true;
  _writer->submit(encode());
}

void KvStore::_writerDone() {
  if (const auto outcome = _writer->take()) _finishWrite(*outcome);
}

void KvStore::_finishWrite(std::exception_ptr error) {
  _inFlight = false;
  ++_writes;
  logWriteFailure(error);  // the map keeps the change; the next write stores it
  _schedule();
}

void KvStore::_writeNow() {
  _submitted = _generation;
  ++_writes;
  logWriteFailure(writeSnapshot(_path, encode()));
}

void KvStore::flush() {
  _turn.cancel();
  if (_inFlight) {
    // The write in hand lands first, so the one below never overtakes it.
    _finishWrite(_writer->waitAndTake().value_or(nullptr));
    _turn.cancel();  // _finishWrite may schedule: the write below takes its place
  }
  if (_submitted != _generation) _writeNow();
}

KvStore::Batch::Batch(KvStore& store) : _store(store) {
  ++_store._batches;
}

KvStore::Batch::~Batch() {
  --_store._batches;
  _store._schedule();
}

}  // namespace zelk
