#pragma once
// Opens links with the desktop's default handler for their scheme.
#include <functional>
#include <string>

#include "platform/plugin.hpp"

namespace zelk::platform {

class UrlLauncher : public Plugin {
 public:
  static constexpr const char* kName = "url_launcher";
  // Whether some application handles the link's scheme.
  virtual bool canLaunch(const std::string& url) const = 0;
  // Starts the handler; done(ok, error) runs on a later turn of the main loop.
  virtual void launch(const std::string& url,
                      std::function<void(bool ok, const std::string& error)> done) = 0;
};

}  // namespace zelk::platform
