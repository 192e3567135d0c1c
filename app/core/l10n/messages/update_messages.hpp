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

  // The update sheet.
  std::string updateRequiredTitle;
  std::function<std::string(const std::string& version)> updateVersionAvailableTitle;
  std::string updateAvailableTitle;
  std::function<std::string(const std::string& version)> updateYouHave;
  std::string updateUnsupported;
  std::string updatePermissionOpened;
  std::string updatePermissionManual;
  std::function<std::string(const std::string& error)> updateFailed;
  std::string updateDownload;
  std::function<std::string(int percent)> updateDownloading;
  std::string updateInstalling;
  std::string updateLater;
  // The version row of the settings.
  std::function<std::string(const std::string& version)> updateVersionRow;
  std::string updateRowDownloading;
  std::function<std::string(const std::string& version)> updateRowAvailable;
  std::string updateRowNewVersion;
  std::string updateRowChecking;
  std::string updateRowCheck;
  std::string updateCheckNoConnection;
  std::string updateUpToDate;

  static UpdateMessages en();
  static UpdateMessages ru();
};

}  // namespace zelk
