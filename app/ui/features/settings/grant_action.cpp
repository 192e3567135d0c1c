/*
 * Runs one grant at a time in a coroutine that can outlive the GrantAction that started it. For
 * that reason grantAndTell takes its own tools, a WeakWidget for the anchor and a share of the
 * running flag, and never refers back to the object.
 */
#include "ui/features/settings/grant_action.hpp"

#include "core/l10n/l10n.hpp"
#include "core/services/xray/core_grant.hpp"
#include "core/services/xray/core_locator.hpp"
#include "ui/navigation/overlay_host.hpp"
#include "ui/navigation/weak_widget.hpp"

namespace zelk::ui {
namespace {

Task<void> grantAndTell(PrivilegedTools tools, WeakWidget anchor, std::shared_ptr<bool> running,
                        std::function<void()> done) {
  // An empty answer means success, and a text is the message to show instead.
  const std::optional<std::string> answer = co_await CoreGrant::grant(std::move(tools));
  // A trusted copy made by the helper is what runs from now on.
  if (!answer) co_await CoreLocator::locate();
  *running = false;
  // The running flag is already cleared here, so a grant whose anchor has gone does not block the
  // next one.
  if (!anchor.mounted()) co_return;
  showSnackBar(*anchor.get(), answer.value_or(L10n::s().corePermissionsGranted));
  if (done) done();
}

}  // namespace

GrantAction::~GrantAction() {
  _fallback.close();
}

void GrantAction::run(Gtk::Widget& anchor, std::function<void()> done) {
  if (*_running) return;
  *_running = true;
  AppOverlayHost* host = AppOverlayHost::of(anchor);
  TaskScope& scope = host != nullptr ? host->scope() : _fallback;
  scope.spawn(grantAndTell(_tools, WeakWidget(anchor), _running, std::move(done)));
}

}  // namespace zelk::ui
