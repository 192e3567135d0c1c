/*
 * Checks how LegacyMmkv reads old MMKV files and how KvStore takes over their contents. A small
 * builder encodes keys and values into the file layout, the tests write those bytes under a
 * temporary directory, and the decoded result is compared with what went in. The first tests cover
 * the raw format: replaced and deleted records, wrong sizes, cut files and the companion .crc
 * file. The last two run the migration, where the key decides how a value is decoded.
 */
#include "core/storage/legacy_mmkv.hpp"

#include <gtest/gtest.h>

#include "core/storage/kv_store.hpp"
#include "core/utils/logger.hpp"
#include "support/kv_store_test_access.hpp"
#include "support/temp_dir.hpp"

namespace zelk {
namespace {

using test::TempDir;

// Builds legacy files byte by byte.
struct Mmkv {
  std::string data;

  // Writes seven bits per byte, lowest first, with the top bit set while more bytes follow: 300
  // becomes AC 02. The do-while makes 0 produce one zero byte instead of nothing.
  static std::string varint(uint64_t v) {
    std::string out;
    do {
      uint8_t byte = v & 0x7f;
      v >>= 7;
      if (v != 0) byte |= 0x80;
      out += static_cast<char>(byte);
    } while (v != 0);
    return out;
  }
  static std::string text(const std::string& s) { return varint(s.size()) + s; }
  static std::string le32(uint32_t v) {
    return std::string{static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff),
                       static_cast<char>((v >> 16) & 0xff), static_cast<char>((v >> 24) & 0xff)};
  }

  Mmkv& record(const std::string& key, const std::string& encodedValue) {
    data += text(key) + text(encodedValue);
    return *this;
  }
  // Text carries its own length inside the record's value length, so "ru" is stored as 03 02 72
  // 75.
  Mmkv& string(const std::string& key, const std::string& value) { return record(key, text(value)); }

  // Size field defaults to the real data size.
  std::string file(std::optional<uint32_t> sizeField = std::nullopt) const {
    // One varint stands before the first record. The size field counts it, but not its own four
    // bytes.
    const std::string area = varint(0) + data;
    return le32(sizeField.value_or(static_cast<uint32_t>(area.size()))) + area;
  }
  // Fields sit at fixed offsets: version at 4, size at 28, flags at 104. Size and flags are left
  // out when length can't hold them; version is written regardless, so length must be at least 8.
  static std::string meta(uint32_t version, uint32_t size, uint64_t flags, size_t length) {
    std::string m(length, '\0');
    m.replace(4, 4, le32(version));
    if (length >= 32) m.replace(28, 4, le32(size));
    if (length >= 112) {
      m.replace(104, 4, le32(static_cast<uint32_t>(flags)));
      m.replace(108, 4, le32(static_cast<uint32_t>(flags >> 32)));
    }
    return m;
  }
};

// Needs a readable file in dir, because the optional from read is dereferenced unchecked. A value
// that fails to decode shows as <?>, so it can't be mistaken for a deleted key.
std::map<std::string, std::string> decodedStrings(const std::string& dir) {
  std::map<std::string, std::string> out;
  const auto entries = LegacyMmkv::read(dir);
  for (const auto& [k, v] : *entries) out[k] = LegacyMmkv::decodeString(v).value_or("<?>");
  return out;
}

TEST(LegacyMmkv, LaterRecordsReplaceAndEmptyValuesDelete) {
  TempDir dir;
  Mmkv m;
  m.string("app_language", "ru").string("app_language", "en").string("k", "v").record("", "x");
  test::writeFile(dir.file("mmkv.default"), m.file());
  EXPECT_EQ(decodedStrings(dir.path()), (std::map<std::string, std::string>{{"app_language", "en"}, {"k", "v"}}));
  // Deleting takes a value of length zero, hence record(); string() with "" would write a one-byte
  // value holding the inner length.
  m.record("app_language", "");
  test::writeFile(dir.file("mmkv.default"), m.file());
  EXPECT_EQ(decodedStrings(dir.path()), (std::map<std::string, std::string>{{"k", "v"}}));
}

TEST(LegacyMmkv, SizeBeyondFileIsReadToTheEndAndTruncationKeepsCompleteRecords) {
  TempDir dir;
  Mmkv m;
  m.string("a", "1").string("b", "2");
  std::string bytes = m.file(100000);
  test::writeFile(dir.file("mmkv.default"), bytes);
  EXPECT_EQ(decodedStrings(dir.path()).size(), 2u);
  // Record b declares a two-byte value but has one byte left after the cut, so it is dropped while
  // a survives.
  test::writeFile(dir.file("mmkv.default"), bytes.substr(0, bytes.size() - 1));
  EXPECT_EQ(decodedStrings(dir.path()), (std::map<std::string, std::string>{{"a", "1"}}));
}

TEST(LegacyMmkv, MetaFileSizeAndExpiryFlag) {
  TempDir dir;
  Mmkv m;
  m.record("k", Mmkv::text("value") + "EXPI");
  const std::string main = m.file(3);  // wrong size in the main file
  test::writeFile(dir.file("mmkv.default"), main);
  // A size of 3 would end right after the key, so finding the value proves that the size came from
  // this file. Version 4 with flag 1 also makes the reader strip the four trailing bytes.
  test::writeFile(dir.file("mmkv.default.crc"),
                  Mmkv::meta(4, static_cast<uint32_t>(main.size() - 4), 1, 112));
  EXPECT_EQ(decodedStrings(dir.path()), (std::map<std::string, std::string>{{"k", "value"}}));
  // Version 3: the size is used but there is no expiry flag.
  test::writeFile(dir.file("mmkv.default.crc"),
                  Mmkv::meta(3, static_cast<uint32_t>(main.size() - 4), 1, 112));
  const auto entries = LegacyMmkv::read(dir.path());
  ASSERT_EQ(entries->size(), 1u);
  // One length byte, five letters and four expiry bytes make 10.
  EXPECT_EQ((*entries)[0].second.size(), 10u) << "the expiry bytes stay without the flag";
}

TEST(LegacyMmkv, MissingOrTooShortFileGivesNothing) {
  TempDir dir;
  EXPECT_FALSE(LegacyMmkv::read(dir.path()).has_value());
  // Three bytes can't even hold the four-byte size field.
  test::writeFile(dir.file("mmkv.default"), "abc");
  EXPECT_FALSE(LegacyMmkv::read(dir.path()).has_value());
}

TEST(LegacyMmkv, ValueDecoding) {
  auto bytes = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
  EXPECT_EQ(LegacyMmkv::decodeBool(bytes("\x01")), true);
  EXPECT_EQ(LegacyMmkv::decodeBool(bytes(std::string(1, '\0'))), false);
  EXPECT_EQ(LegacyMmkv::decodeBool(bytes("")), std::nullopt);
  EXPECT_EQ(LegacyMmkv::decodeBool(bytes("\x04true")), std::nullopt);
  // The literal is split because a, b and c are hex digits and would otherwise join the \x03
  // escape.
  EXPECT_EQ(LegacyMmkv::decodeString(bytes("\x03" "abc")), "abc");
  EXPECT_EQ(LegacyMmkv::decodeString(bytes("\x05" "abc")), std::nullopt);
  // C3 opens a two-byte UTF-8 sequence, but 28 can't continue one, so the text is rejected
  // although its length is right.
  EXPECT_EQ(LegacyMmkv::decodeString(bytes("\x02\xc3\x28")), std::nullopt);
}

TEST(LegacyMmkv, MigrationPrefersApplicationSupportAndDecodesByKey) {
  TempDir support, documents;
  Mmkv docs;
  docs.string("app_language", "en");
  test::writeFile(documents.file("mmkv/mmkv.default"), docs.file());
  // Order is priority. The first directory has no file yet, so this migration falls through to the
  // second.
  const std::vector<std::string> dirs{support.file("mmkv"), documents.file("mmkv")};
  vpnLogBuffer().clear();
  KvEntries fromDocs = KvStoreTestAccess::migrate(dirs);
  ASSERT_EQ(fromDocs.size(), 1u);
  EXPECT_EQ(std::get<std::string>(fromDocs[0].second), "en");
  EXPECT_EQ(vpnLogBuffer().back().message, "ℹ Данные перенесены из MMKV: 1 ключей");

  Mmkv own;
  own.record("auto_select", Mmkv::varint(1))
      .string("saved_profiles", "[]")
      .record("number", std::string(1, '\x05'))  // does not decode as text
      .string("auto_select_text", "x");
  // Keys that merely start with auto_select must still decode as text, not as a bool.
  own.record("auto_select_copy", Mmkv::text("1"));
  test::writeFile(support.file("mmkv/mmkv.default"), own.file());
  TempDir storeDir;
  auto store = KvStore::open(storeDir.file("zelk_store.json"), dirs);
  EXPECT_TRUE(store->getBool("auto_select"));
  EXPECT_EQ(store->getString("saved_profiles"), "[]");
  EXPECT_EQ(store->getString("number"), std::nullopt);
  // The file keeps the record order. app_language is absent because the first directory with data
  // wins and the two are not merged.
  EXPECT_EQ(test::readFile(storeDir.file("zelk_store.json")),
            R"({"auto_select":true,"saved_profiles":"[]","auto_select_text":"x","auto_select_copy":"1"})");
}

TEST(LegacyMmkv, AutoSelectStoredAsTextIsDropped) {
  TempDir support;
  Mmkv m;
  // The stored value is five bytes, a length and four letters, while a bool must be a single byte.
  m.string("auto_select", "true");
  test::writeFile(support.file("mmkv/mmkv.default"), m.file());
  EXPECT_TRUE(KvStoreTestAccess::migrate({support.file("mmkv")}).empty());
}

}  // namespace
}  // namespace zelk
