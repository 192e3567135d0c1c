/*
 * Shows the account as a single card in the settings and opens the account on a tap. The
 * controller's state decides the texts: name and card subtitle with a token, the sign-in texts
 * without one. Each change the controller reports leads to a rebuild on a later turn, and several
 * changes before that turn share one.
 */
#include "ui/features/account/account_section.hpp"

#include <gtkmm/spinner.h>

#include "core/controllers/account_controller.hpp"
#include "core/l10n/l10n.hpp"
#include "ui/app_scope.hpp"
#include "ui/components/badges.hpp"
#include "ui/components/cards.hpp"
#include "ui/features/account/account_web.hpp"
#include "ui/features/account/account_widgets.hpp"
#include "ui/navigation/overlay_host.hpp"
#include "ui/theme/icons.hpp"

namespace zelk::ui {

AccountSection::AccountSection(AppScope& scope)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), _scope(scope) {
  // Rebuilt on a later turn: a tap notifies while its handler still runs.
  _listening = scope.account.addListener([this] {
    if (!_pending.pending()) _pending = post([this] { _rebuild(); });
  });
  // Sets _row before the constructor returns, so row() has a widget to refer to from the start.
  _rebuild();
}

AccountSection::~AccountSection() = default;

void AccountSection::open() {
  // A sign-in outlives the card (the settings may be rebuilt meanwhile); the
  // host's scope keeps it until the window goes.
  AppOverlayHost* host = AppOverlayHost::of(*this);
  TaskScope& scope = host != nullptr ? host->scope() : _tasks;
  scope.spawn(openAccount(*this, _scope));
}

void AccountSection::_rebuild() {
  const AccountController& account = _scope.account;
  const AppLocalizations& s = L10n::s();
  // The old row goes here, so a reference from row() holds only until the next rebuild.
  for (Gtk::Widget* child : get_children()) delete child;
  const bool signedIn = account.token().has_value();
  Gtk::Widget* trailing = nullptr;
  // During a sign-in the spinner takes the place of the chevron.
  if (account.signingIn()) trailing = makeSpinner(18);
  _row = Gtk::make_managed<AppRow>(AppRowProps{
      .title = signedIn ? account.userName().value_or(s.accountTitle) : s.accountSignIn,
      .subtitle = signedIn ? s.accountCardSubtitle : s.accountSignInSubtitle,
      .leading = IconCircle(appIcon(IconRole::person), 44),
      .trailing = trailing,
      .onTap = [this] { open(); },
      .chevron = !account.signingIn()});
  auto* card = Gtk::make_managed<AppList>(16);
  card->append(*_row);
  pack_start(*card, Gtk::PACK_SHRINK);
  show_all();
}

}  // namespace zelk::ui
