#pragma once
// Update check and prompt.
// Plain texts are strings; texts with inserted values are functions.
#include <functional>
#include <string>

namespace zelk {

struct UpdateMessages {
  // A download whose digest is not the one announced.
  std::string updateCorrupted;
  // The last place to download from could not be reached.
  std::string updateNoConnection;
  std::function<std::string(int code)> updateDownloadHttp;
  // An installer or package whose digest was not announced is never started.
  std::string updateUnverified;

  static UpdateMessages en();
  static UpdateMessages ru();
};

}  // namespace zelk
