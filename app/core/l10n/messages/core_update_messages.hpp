#pragma once
// Getting and updating the Xray core from Settings: the Core row, its sheet,
// and why a download was refused.
// Plain texts are strings; texts with inserted values are functions.
#include <functional>
#include <string>

namespace zelk {

struct CoreUpdateMessages {
  // The row and the sheet.
  std::string coreRowTitle;
  std::string coreRowMissing;
  std::function<std::string(const std::string& version)> coreRowVersion;
  std::string coreRowUnknownVersion;
  std::string coreGet;
  std::string coreUpdate;
  std::string coreSheetNote;
  std::string coreChecking;
  std::function<std::string(int percent)> coreDownloading;
  std::string coreVerifying;
  std::string coreInstalling;
  std::string coreWaitingForDisconnect;
  std::function<std::string(const std::string& version)> coreInstalled;
  std::function<std::string(const std::string& version)> coreUpToDate;
  std::function<std::string(const std::string& version)> coreLatest;
  std::string coreGrantNow;
  // Below "Xray {version} is too old" in the sidebar.
  std::string coreTooOldNote;
  std::function<std::string(const std::string& error)> coreUpdateFailed;

  // Why an update was refused; nothing was changed in any of these cases.
  std::function<std::string(const std::string& machine)> coreNoAssetForMachine;
  std::string coreReleaseUnreadable;
  std::function<std::string(int code)> coreReleaseHttp;
  std::string coreNoConnection;
  std::string coreDigestMissing;
  std::string coreDigestMalformed;
  std::string coreDigestMismatch;
  std::string coreDownloadShort;
  std::string coreDownloadTooLarge;
  std::string coreArchiveBroken;
  std::function<std::string(const std::string& name)> coreArchiveEntryTooLarge;
  std::function<std::string(const std::string& name)> coreArchiveEntryNotFile;
  std::string coreArchiveNoCore;
  std::string coreNewCoreSilent;

  static CoreUpdateMessages en();
  static CoreUpdateMessages ru();
};

}  // namespace zelk
