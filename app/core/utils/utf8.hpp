#pragma once
// Strict UTF-8 checks and lenient decoding (U+FFFD for malformed sequences).
#include <string>
#include <string_view>

namespace zelk::utf8 {

// True for well-formed UTF-8 (NUL allowed; no surrogates, no overlong forms).
bool isValid(std::string_view bytes);

// The text with every malformed sequence replaced by U+FFFD.
std::string makeValid(std::string_view bytes);

}  // namespace zelk::utf8
