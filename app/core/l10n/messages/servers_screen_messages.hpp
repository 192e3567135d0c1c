#pragma once
// The servers screen, the desktop servers panel and the server sheets.
// Plain texts are strings; texts with inserted values are functions.
#include <cstdint>
#include <functional>
#include <string>

namespace zelk {

struct ServersScreenMessages {
  // Page and header
  std::string serversTitle;
  std::string serversCheckPing;  // tooltip of the probe button
  std::string serversAddServer;  // tooltip of the plus button, empty-state button, sheet title

  // Empty state
  std::string serversNoServers;
  std::string serversEmptyText;
  std::string serversSignIn;
  std::string serversPanelEmpty;  // the panel's card without servers

  // Groups and rows
  std::string serversIndividualKeys;
  std::string serversSwipeHint;
  std::string serversFromAccount;
  std::function<std::string(const std::string& error)> serversUpdateFailed;
  std::string serversNoSupported;
  std::string serversCountry;
  std::string serversAuto;
  std::string serversAutoSubtitle;
  std::string serversSubscriptionActions;  // tooltip of the three-dots button
  std::function<std::string(const std::string& date)> serversExpired;
  std::function<std::string(const std::string& date)> serversExpires;
  std::string serversSelected;  // a compact row's mark

  // Deleting a key
  std::string serversDeleteKeyTitle;
  std::function<std::string(const std::string& name)> serversDeleteKeyText;
  std::string serversCancel;
  std::string serversDelete;
  std::function<std::string(const std::string& name)> serversDeleted;
  std::function<std::string(const std::string& error)> serversError;

  // Add-server sheet
  std::string serversPasteKey;
  std::string serversKeyHint;  // the status line's hint
  std::string serversBuyKey;
  std::string serversFindKey;
  std::string serversClipboardEmpty;
  std::string serversKeyFieldHint;  // placeholder of the key field
  std::string serversAdd;

  // Subscription sheet
  std::string serversValidUntil;
  std::string serversTraffic;
  std::string serversTrafficUsed;  // accessible name of the traffic bar
  std::string serversUpdated;
  std::string serversRefreshList;
  std::string serversProviderWebsite;
  std::string serversDeleteSubscription;
  std::string serversDeleteSubscriptionTitle;
  std::function<std::string(const std::string& title, int64_t count)>
      serversDeleteSubscriptionText;

  static ServersScreenMessages en();
  static ServersScreenMessages ru();
};

}  // namespace zelk
