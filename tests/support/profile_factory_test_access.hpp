#pragma once
// The factory's Base64 reading of a subscription body, for the corpus test.
#include <optional>
#include <string>
#include <string_view>

#include "core/features/profiles/profile_factory.hpp"

namespace zelk {

struct ProfileFactoryTestAccess {
  static std::optional<std::string> tryDecodeBase64(std::string_view text) {
    return ProfileFactory::_tryDecodeBase64(text);
  }
};

}  // namespace zelk
