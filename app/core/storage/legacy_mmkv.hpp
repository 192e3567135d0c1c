#pragma once
// Reader of the earlier versions' MMKV settings file ("mmkv.default" and its
// ".crc" meta file), read directly from its byte layout.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zelk {

using Bytes = std::vector<uint8_t>;

class LegacyMmkv {
 public:
  static constexpr const char* kMainFile = "mmkv.default";

  // Key -> raw value bytes, or nothing when the directory holds no usable file.
  // Keys keep the order in which they were first written.
  static std::optional<std::vector<std::pair<std::string, Bytes>>> read(
      const std::string& directory);
  static std::optional<std::string> decodeString(const Bytes& bytes);
  static std::optional<bool> decodeBool(const Bytes& bytes);
};

}  // namespace zelk
