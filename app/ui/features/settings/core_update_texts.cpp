/*
 * Turns the installed core and the update controller's phase into plain structs of texts and
 * flags, without touching a widget. An optional left empty tells the sheet to leave that part out,
 * so each phase fills only what it needs.
 */
#include "ui/features/settings/core_update_texts.hpp"

#include <cmath>

#include "core/controllers/core_update_controller.hpp"
#include "core/l10n/app_localizations.hpp"

namespace zelk {

CoreRowTexts coreRowTexts(const CoreInstalled& installed, const AppLocalizations& s) {
  CoreRowTexts texts{.title = s.coreRowTitle};
  if (!installed.present) {
    texts.subtitle = s.coreRowMissing;
    texts.action = s.coreGet;
    texts.danger = true;
    return texts;
  }
  // An empty version covers both not read yet and no answer, and the two look the same in the row.
  texts.subtitle =
      installed.version ? s.coreRowVersion(*installed.version) : s.coreRowUnknownVersion;
  texts.action = s.coreUpdate;
  return texts;
}

CoreSheetTexts coreSheetTexts(const CoreInstalled& installed, const CoreUpdateController& update,
                              bool coreHasCapabilities, const AppLocalizations& s) {
  CoreSheetTexts texts{.title = s.coreRowTitle, .note = s.coreSheetNote};
  texts.button = installed.present ? s.coreUpdate : s.coreGet;
  texts.busy = update.busy();
  switch (update.phase()) {
    case CoreUpdatePhase::idle:
      // Without a known version an idle sheet has no status line at all.
      if (installed.version) texts.status = s.coreRowVersion(*installed.version);
      break;
    case CoreUpdatePhase::checking:
      texts.status = s.coreChecking;
      break;
    case CoreUpdatePhase::downloading: {
      // Until the first progress arrives the bar stands at 0.
      const double fraction = update.progress().value_or(0.0);
      // Rounded down so that 100 is not shown early: a fraction of 0.996 gives 99.
      texts.status = s.coreDownloading(static_cast<int>(std::floor(fraction * 100)));
      texts.progress = fraction;
      break;
    }
    case CoreUpdatePhase::verifying:
      texts.status = s.coreVerifying;
      break;
    case CoreUpdatePhase::installing:
      texts.status = s.coreInstalling;
      break;
    case CoreUpdatePhase::waiting:
      texts.status = s.coreWaitingForDisconnect;
      break;
    case CoreUpdatePhase::done:
      // A finished run that replaced nothing falls through to the up-to-date text, and no grant is
      // offered for it.
      if (update.replaced() && update.installedVersion()) {
        texts.status = s.coreInstalled(*update.installedVersion());
        texts.offerGrant = !coreHasCapabilities;
      } else if (update.latestVersion()) {
        texts.status = s.coreUpToDate(*update.latestVersion());
      }
      break;
    case CoreUpdatePhase::failed:
      // The failure replaces the status, which stays empty in this phase.
      texts.failure = s.coreUpdateFailed(update.error().value_or(""));
      break;
  }
  return texts;
}

}  // namespace zelk
