#pragma once
// The settings screen, the routing screen, the language sheet, the sidebar's
// core note and the grant of the core's permissions.
// Plain texts are strings; texts with inserted values are functions.
#include <functional>
#include <string>

namespace zelk {

struct SettingsMessages {
  using PathText = std::function<std::string(const std::string& path)>;

  // The settings page.
  std::string settingsTitle;  // also the routing page's back label
  std::string settingsConnection;
  std::string settingsRouting;  // the row, and the routing page's title
  std::string settingsGrant;
  std::string settingsGrantSubtitle;
  std::string settingsInterface;
  std::string settingsLanguage;  // the row and the sheet's title
  std::string settingsLanguageSystem;
  std::string settingsLanguageRu;
  std::string settingsLanguageEn;
  std::string settingsLanguageToolkitNote;  // under the choices: what follows only at the next start
  std::string settingsHelp;
  std::string settingsLogs;
  std::string settingsBrand;

  // The routing page.
  std::string routingWhatGoesThrough;
  std::string routingSubscriptionSubtitle;
  std::string routingRuDirectSubtitle;
  std::string routingAdvanced;
  std::string routingBypassLan;
  std::string routingBypassLanSubtitle;
  std::string routingBlockAds;
  std::string routingBlockAdsSubtitle;
  std::string routingBlockQuic;
  std::string routingBlockQuicSubtitle;
  std::string routingFooter;

  // Granting the core its permissions; `command` is what to paste into a
  // terminal, the path already quoted.
  std::string grantCancelled;
  PathText grantNoPkexec;  // (command)
  std::string grantNoSetcap;
  PathText grantRefusedSymlink;
  PathText grantRefusedNotRegular;
  PathText grantRefusedOwner;
  PathText grantRefusedWritable;        // (command that fixes it)
  PathText grantRefusedFolderOwner;     // (folder)
  PathText grantRefusedFolderWritable;  // (command that fixes it)

  // The sidebar's core note.
  // Below "xray not found" in a build whose package has no core: where a core
  // comes from (the button of the Core row, or `folder` by hand).
  std::function<std::string(const std::string& folder)> coreMissingNote;
  std::string coreStatusNoPermission;
  std::string coreStatusNoPermissionNote;
  std::string coreStatusGrant;

  static SettingsMessages en();
  static SettingsMessages ru();
};

}  // namespace zelk
