#pragma once
// The root, the two shells, the sidebar and the tab bar, and incoming links.
// Plain texts are strings; texts with inserted values are functions.
#include <functional>
#include <string>

namespace zelk {

struct ShellMessages {
  std::string shellTabConnection;  // tab and sidebar entry: the power button's page
  std::string shellTabServers;     // tab: the servers list
  std::string shellTabSettings;    // tab and sidebar entry
  std::string shellRouting;        // sidebar entry
  std::string shellAccount;        // sidebar entry: opens the account
  std::string shellSections;       // accessible name of the tab bar and the sidebar

  std::function<std::string(const std::string& name)> rootAlreadySignedIn;
  std::string rootDefaultUser;  // {name} when no account name is stored

  // The confirmation before an incoming link adds anything.
  std::string linkAddSubscriptionTitle;
  std::string linkAddKeyTitle;
  std::function<std::string(const std::string& host)> linkSubscriptionText;
  std::function<std::string(const std::string& protocol, const std::string& host)> linkKeyText;
  std::function<std::string(int count)> linkMoreKeys;  // appended when a link holds several keys
  std::string linkUnknownText;  // nothing recognisable in the link (the import says why)
  std::function<std::string(const std::string& scheme)> linkScheme;
  std::function<std::string(const std::string& scheme)> linkSchemeUnencrypted;  // plain http
  std::string linkAdd;
  std::string linkCancel;

  static ShellMessages en();
  static ShellMessages ru();
};

}  // namespace zelk
