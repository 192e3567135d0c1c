#pragma once
// What the update sheet and the settings' version row say, chosen from the
// controller's state; the views only lay these out.
#include <optional>
#include <string>

namespace zelk {

class UpdateController;

struct UpdateSheetTexts {
  bool mandatory = false;  // no close, no "Later", no dismissal
  std::string title;
  std::string subtitle;
  std::optional<std::string> unsupported;  // the mandatory warning
  std::optional<std::string> notes;
  std::optional<double> progress;  // a bar while downloading
  std::optional<std::string> permission;
  std::optional<std::string> failure;
  std::string button;
  bool busy = false;  // the button is disabled and shows its busy state
};

UpdateSheetTexts updateSheetTexts(const UpdateController& controller);

struct VersionRowTexts {
  std::string title;
  std::optional<std::string> subtitle;
  bool accent = false;  // the subtitle in accentText
  bool tappable = false;
};

// controller is null while it is still being created.
VersionRowTexts versionRowTexts(const UpdateController* controller);

// After a check from the version row: whether to open the sheet, else the
// snack bar's text.
bool versionCheckOpensSheet(const UpdateController& controller);
std::string versionCheckSnack(const UpdateController& controller);

}  // namespace zelk
