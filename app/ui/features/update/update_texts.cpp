/*
 * Turns the controller's state into the wording and flags that the update views display. The
 * functions only read the controller and keep nothing between calls, so a view must ask again
 * after each change. An unset optional means that the view leaves out that part.
 */
#include "ui/features/update/update_texts.hpp"

#include <cmath>

#include "core/controllers/update_controller.hpp"
#include "core/l10n/l10n.hpp"
#include "core/utils/build_settings.hpp"

namespace zelk {

UpdateSheetTexts updateSheetTexts(const UpdateController& controller) {
  const auto& m = L10n::s();
  const auto& info = controller.info();
  UpdateSheetTexts out;
  out.mandatory = info && info->mandatory;
  if (out.mandatory) {
    out.title = m.updateRequiredTitle;
    out.unsupported = m.updateUnsupported;
  } else if (info) {
    out.title = m.updateVersionAvailableTitle(info->latest);
  } else {
    out.title = m.updateAvailableTitle;
  }
  out.subtitle = m.updateYouHave(controller.version());
  // Empty notes stay unset, so the sheet shows no empty scroller.
  if (info && !info->notes.empty()) out.notes = info->notes;
  if (controller.phase() == UpdatePhase::downloading) {
    // Until progress is known, the bar stands at 0 instead of being left out.
    out.progress = controller.progress().value_or(0.0);
  }
  if (controller.phase() == UpdatePhase::needsPermission) {
    out.permission =
        controller.installSettingsOpened() ? m.updatePermissionOpened : m.updatePermissionManual;
  }
  if (controller.error()) out.failure = m.updateFailed(*controller.error());
  out.busy = controller.busy();
  out.button = m.updateDownload;
  // The percentage needs both busy and the downloading phase; progress 0.125 becomes 12.5 and
  // shows as 13. When busy in a phase not handled here, the button keeps the download text.
  if (out.busy && controller.phase() == UpdatePhase::downloading) {
    // std::lround rounds halves away from zero.
    out.button = m.updateDownloading(int(std::lround(controller.progress().value_or(0.0) * 100)));
  } else if (out.busy && controller.phase() == UpdatePhase::installing) {
    out.button = m.updateInstalling;
  }
  return out;
}

VersionRowTexts versionRowTexts(const UpdateController* controller) {
  const auto& m = L10n::s();
  VersionRowTexts out;
  out.title = m.updateVersionRow(settings::appVersion());
  if (controller == nullptr) return out;
  out.accent = controller->updateAvailable();
  // The order sets the priority: a running update hides the "available" text, which in turn hides
  // "checking". The accent is set separately, so it can accompany the downloading text.
  if (controller->busy()) {
    out.subtitle = m.updateRowDownloading;
  } else if (controller->updateAvailable()) {
    out.subtitle = m.updateRowAvailable(controller->info() ? controller->info()->latest
                                                           : m.updateRowNewVersion);
  } else if (controller->phase() == UpdatePhase::checking) {
    out.subtitle = m.updateRowChecking;
  } else {
    out.subtitle = m.updateRowCheck;
  }
  // Depends on the phase alone, so a row that announces a new version still cannot be tapped
  // during a check.
  out.tappable = controller->phase() != UpdatePhase::checking;
  return out;
}

bool versionCheckOpensSheet(const UpdateController& controller) {
  // A mandatory update opens the sheet even if updateAvailable() is false.
  return controller.updateAvailable() || (controller.info() && controller.info()->mandatory);
}

std::string versionCheckSnack(const UpdateController& controller) {
  const auto& m = L10n::s();
  // Meant for a finished check that does not open the sheet: whatever did not fail counts as up to
  // date.
  return controller.checkFailed() ? m.updateCheckNoConnection : m.updateUpToDate;
}

}  // namespace zelk
