#pragma once
// What the Core row and its sheet show, decided without a display: from the
// installed core (present? which version?) and the update controller.
#include <optional>
#include <string>

namespace zelk {

class CoreUpdateController;
class AppLocalizations;

struct CoreInstalled {
  bool present = false;
  std::optional<std::string> version{};  // as the core answered, once read
};

struct CoreRowTexts {
  std::string title{};
  std::string subtitle{};  // the version, or that none is installed
  std::string action{};    // "Get the core" / "Update the core"
  bool danger = false;     // no core: the subtitle in the danger colour
  bool operator==(const CoreRowTexts&) const = default;
};

struct CoreSheetTexts {
  std::string title{};
  std::string note{};                    // integrity, not a signature
  std::optional<std::string> status{};   // the phase, in words
  std::optional<double> progress{};      // while downloading
  std::optional<std::string> failure{};  // why nothing changed
  std::string button{};                  // starts an update
  bool busy = false;                     // the button shows that it works
  bool offerGrant = false;               // a new core went in: give it its permissions
  bool operator==(const CoreSheetTexts&) const = default;
};

CoreRowTexts coreRowTexts(const CoreInstalled& installed, const AppLocalizations& s);
CoreSheetTexts coreSheetTexts(const CoreInstalled& installed, const CoreUpdateController& update,
                              bool coreHasCapabilities, const AppLocalizations& s);

}  // namespace zelk
