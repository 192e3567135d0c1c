#pragma once
// The update endpoint's answer: whether this version should be replaced, and
// where the new one comes from.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelk {

struct UpdateDownload {
  std::string url;
  std::optional<std::string> fallbackUrl;
  std::string name;                   // file name of the download
  int64_t size = 0;                   // bytes; 0 = not given
  std::optional<std::string> sha256;  // hexadecimal, either case
};

struct AppUpdateInfo {
  std::string latest;
  bool updateAvailable = false;
  bool mandatory = false;  // this version may no longer work
  std::string notes;
  std::string releaseUrl;
  std::optional<UpdateDownload> download;

  // The answer's body: UTF-8 JSON with an object at the top. Anything else,
  // or a field of the wrong kind, throws FormatError.
  static AppUpdateInfo parse(std::string_view body);
};

}  // namespace zelk
