/*
 * Loads a whole legacy settings file into memory and turns its log of records into an ordered list
 * of keys and raw values. read() works out how many bytes of the file hold data, then walks them
 * with a Reader, whose range error marks the end of usable input. Values stay undecoded, since the
 * records carry no type; the caller picks decodeString() or decodeBool(), which run a fresh Reader
 * over one value and turn the same range error into an empty result.
 */
#include "core/storage/legacy_mmkv.hpp"

#include <glib.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "core/utils/utf8.hpp"

namespace zelk {
namespace {

std::optional<Bytes> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return data;
}

// Does no bounds check: the caller must know that at + 4 bytes exist, as read() does before each
// use.
uint32_t le32(const Bytes& b, size_t at) {
  return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
         (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

uint64_t le64(const Bytes& b, size_t at) {
  return static_cast<uint64_t>(le32(b, at)) | (static_cast<uint64_t>(le32(b, at + 4)) << 32);
}

// A cursor over the data area; runs past the limit raise a range error.
class Reader {
 public:
  Reader(const Bytes& bytes, size_t pos, size_t limit) : _b(bytes), _pos(pos), _limit(limit) {}

  // Seven bits per byte, lowest group first, with the high bit set while more follow: AC 02 gives
  // 0x2C + (2 << 7) = 300. Ten bytes are enough for 64 bits, so a longer run is rejected.
  uint64_t varint() {
    uint64_t value = 0;
    for (int i = 0; i < 10; ++i) {
      if (_pos >= _limit) throw std::out_of_range("varint");
      const uint8_t byte = _b[_pos++];
      value |= static_cast<uint64_t>(byte & 0x7f) << (7 * i);
      if ((byte & 0x80) == 0) return value;
    }
    throw std::out_of_range("varint");
  }

  Bytes bytes() {
    const uint64_t n = varint();
    // Compared with the bytes remaining, because _pos + n could wrap around for a huge n.
    if (n > _limit - _pos) throw std::out_of_range("length");
    Bytes out(_b.begin() + static_cast<std::ptrdiff_t>(_pos),
              _b.begin() + static_cast<std::ptrdiff_t>(_pos + n));
    _pos += n;
    return out;
  }

  bool atEnd() const { return _pos >= _limit; }

 private:
  // Held by reference, so the buffer must outlive the reader.
  const Bytes& _b;
  size_t _pos;
  size_t _limit;
};

std::string_view asText(const Bytes& b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

}  // namespace

std::optional<std::vector<std::pair<std::string, Bytes>>> LegacyMmkv::read(
    const std::string& directory) {
  const std::string mainPath = directory + "/" + kMainFile;
  if (!g_file_test(mainPath.c_str(), G_FILE_TEST_IS_REGULAR)) return std::nullopt;
  const std::optional<Bytes> main = readFile(mainPath);
  if (!main || main->size() < 4) return std::nullopt;

  uint64_t size = le32(*main, 0);
  bool hasExpiry = false;
  if (const std::optional<Bytes> meta = readFile(mainPath + ".crc")) {
    const uint32_t version = meta->size() >= 8 ? le32(*meta, 4) : 0;
    if (version >= 3 && meta->size() >= 32) {
      const uint64_t metaSize = le32(*meta, 28);
      // The meta file's size replaces the header's when the data it describes, plus the 4-byte
      // header, fits in the main file.
      if (metaSize + 4 <= main->size()) size = metaSize;
    }
    if (version >= 4 && meta->size() >= 112) hasExpiry = (le64(*meta, 104) & 1) != 0;
  }
  // A size beyond the file is cut to what is there: a 100-byte file claiming 200 is read as 96
  // bytes of data.
  if (size + 4 > main->size()) size = main->size() - 4;

  std::vector<std::pair<std::string, Bytes>> entries;
  auto findKey = [&](const std::string& key) {
    return std::find_if(entries.begin(), entries.end(),
                        [&](const auto& e) { return e.first == key; });
  };
  Reader reader(*main, 4, 4 + size);
  try {
    reader.varint();  // record count, not needed
    while (!reader.atEnd()) {
      const std::string key = utf8::makeValid(asText(reader.bytes()));
      Bytes value = reader.bytes();
      // Skipped after the value was consumed, so the cursor already stands at the next record.
      if (key.empty()) continue;
      // With the expiry flag set, the last four bytes of a value are not part of it and would
      // spoil decoding.
      if (hasExpiry && value.size() >= 4) value.resize(value.size() - 4);
      auto it = findKey(key);
      // Later records override earlier ones, and an empty value removes the key. A key written
      // again after that goes to the end of the list.
      if (value.empty()) {
        if (it != entries.end()) entries.erase(it);
      } else if (it != entries.end()) {
        it->second = std::move(value);
      } else {
        entries.emplace_back(key, std::move(value));
      }
    }
  } catch (const std::out_of_range&) {
    // Truncated data: keep the complete records read so far.
  }
  return entries;
}

std::optional<std::string> LegacyMmkv::decodeString(const Bytes& bytes) {
  try {
    Reader reader(bytes, 0, bytes.size());
    const Bytes text = reader.bytes();
    // Invalid text is refused here, whereas keys are passed through makeValid() and kept.
    if (!utf8::isValid(asText(text))) return std::nullopt;
    return std::string(asText(text));
  } catch (const std::out_of_range&) {
    return std::nullopt;
  }
}

std::optional<bool> LegacyMmkv::decodeBool(const Bytes& bytes) {
  try {
    // A boolean is exactly one varint; a text (length prefix and bytes) is not.
    Reader reader(bytes, 0, bytes.size());
    const bool value = reader.varint() != 0;
    // The single byte 01 is true; the text 02 68 69 leaves two bytes after its first varint and is
    // refused.
    if (!reader.atEnd()) return std::nullopt;
    return value;
  } catch (const std::out_of_range&) {
    return std::nullopt;
  }
}

}  // namespace zelk
