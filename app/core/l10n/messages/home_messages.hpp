#pragma once
// The home screen, the connection hero and the power button.
// Plain texts are strings; texts with inserted values are functions.
#include <cstdint>
#include <functional>
#include <string>

namespace zelk {

struct HomeMessages {
  // The hero's title and the line under it, by power state.
  std::string homeHeroOff;
  std::string homeHeroOffHint;
  std::string homeHeroConnecting;
  std::string homeHeroConnectingHint;
  std::string homeHeroOn;
  std::string homeHeroEmpty;
  std::string homeHeroEmptyHint;
  std::string homeDownload;  // accessible label of the download rate
  std::string homeUpload;    // accessible label of the upload rate
  std::string homeMbps;      // unit after a rate

  // What the power button is announced as, by power state.
  std::string homePowerConnect;
  std::string homePowerConnecting;
  std::string homePowerDisconnect;
  std::string homePowerAddServer;

  std::string homeAccount;  // tooltip of the header's account button
  std::string homeAddServer;
  std::string homeBuyKey;

  // The card of the current server.
  std::string homeChooseServer;
  std::string homeChooseServerHint;
  std::string homeAuto;
  std::function<std::string(int64_t count, const std::string& subscription)> homeAutoBestOf;
  std::string homeViaAuto;  // detail after the connection time on the wide page

  // The subscription line under the card.
  std::string homeSubscriptionEnded;
  std::function<std::string(const std::string& when)> homeSubscriptionEnds;
  std::string homeRenew;

  static HomeMessages en();
  static HomeMessages ru();
};

}  // namespace zelk
