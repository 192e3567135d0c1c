#pragma once
// Incoming links: the one the process was started with and those that
// arrive while it runs (a later start hands its link to the running one).
#include <functional>
#include <optional>
#include <string>

#include "platform/plugin.hpp"

namespace zelk::platform {

class LinkReceiver : public Plugin {
 public:
  static constexpr const char* kName = "app_links";
  // The launch link: the first entry argument that parses as a URI with a
  // scheme; none when there is none. Answered at once.
  virtual std::optional<std::string> initialLink() = 0;
  // Links opened while running, each delivered on the main loop in the
  // order they arrived.
  [[nodiscard]] virtual EventHandle listen(std::function<void(const std::string&)> listener) = 0;
};

}  // namespace zelk::platform
