// Anything pasted into the program is classified without crashing or
// hanging; only a malformed escape inside another client's link may raise.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/features/keys/key_parser.hpp"
#include "core/utils/uri.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const zelk::ParsedKey key = zelk::KeyParser::parse(text);
    if (key.type == zelk::KeyType::subscription && key.value.empty()) __builtin_trap();
  } catch (const zelk::uri::UriFormatError&) {
  }
  return 0;
}
