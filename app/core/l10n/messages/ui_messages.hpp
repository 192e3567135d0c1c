#pragma once
// Theme, components, formatting and navigation.
// Plain texts are strings; texts with inserted values are functions.
#include <functional>
#include <string>

namespace zelk {

struct UiMessages {
  std::string fmtExpired;    // a date in the past
  std::string fmtUntil;      // prefix before a date, with its trailing space
  std::string fmtToday;      // "today, " before a clock time
  std::string fmtYesterday;  // "yesterday, " before a clock time
  std::string fmtOf;         // " of " between used and total traffic

  std::string pingNoResponse;              // a latency probe that failed
  std::function<std::string(int)> pingMs;  // a latency in milliseconds
  std::string uiSelected;                  // accessible label of the check mark
  std::string uiClose;                     // tooltip of a sheet's close button
  std::string uiBack;                      // default label of a page's back link

  std::string trayShow;        // tray menu: bring the window back
  std::string trayConnect;     // tray menu, while disconnected
  std::string trayDisconnect;  // tray menu, while connecting or connected
  std::string trayQuit;        // tray menu: stop the VPN and quit

  static UiMessages en();
  static UiMessages ru();
};

}  // namespace zelk
