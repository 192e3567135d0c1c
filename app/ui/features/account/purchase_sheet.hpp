#pragma once
// The purchase sheet: buys a new key (country, plan, payment method, or a
// promo code) or more time for an existing key (renew mode). Paying opens
// the checkout page (in the application's payment window when it can, else
// in the default browser); the sheet then asks the backend every 4 s whether
// the order is paid, for at most 15 minutes on the scheduler's clock, and at
// once when the window returns to the foreground. The bought key arrives
// through a forced synchronisation.
//
// Every asynchronous step runs in the sheet's route scope, so closing the
// sheet (close control, scrim, "Cancel", "Done", a sign-out) stops the poll
// and drops what was in flight; an order still open on the backend simply
// arrives with a later synchronisation.
#include <gtkmm/box.h>
#include <gtkmm/entry.h>

#include <any>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/async/change_notifier.hpp"
#include "core/async/loop.hpp"
#include "core/async/scheduler.hpp"
#include "core/async/shared_result.hpp"
#include "core/features/account/account_models.hpp"
#include "ui/navigation/overlay_host.hpp"

namespace zelk::ui {

class AppScope;
class AppButton;
class AppOverlayHost;
class Choice;

enum class PurchaseStage { form, creating, waiting, paid, timeout, promoDone };

// Completes when the sheet closes. With renewKeyId the sheet extends that key
// and renewTitle is its subtitle.
SharedResult<std::any> showPurchaseSheet(Gtk::Widget& context, AppScope& scope,
                                         std::optional<int64_t> renewKeyId = {},
                                         std::optional<std::string> renewTitle = {});

// "199 ₽"; a fractional price with one decimal in the active language's mark.
std::string purchasePrice(const Tariff& tariff);
// The plans on offer: roubles, above 0, by days (the backend's order among
// equal days).
std::vector<Tariff> offeredTariffs(const std::vector<Tariff>& tariffs);
// The plan selected first: 30 days, else the first.
std::optional<Tariff> defaultTariff(const std::vector<Tariff>& offered);

class PurchaseSheet : public Gtk::Box {
 public:
  static constexpr std::chrono::seconds kPollInterval{4};
  static constexpr std::chrono::seconds kWaitLimit{900};

  PurchaseSheet(AppScope& scope, ModalRoute& route, std::optional<int64_t> renewKeyId,
                std::optional<std::string> renewTitle);
  ~PurchaseSheet() override;

  bool renew() const { return _renewKeyId.has_value(); }
  PurchaseStage stage() const { return _stage; }
  const std::optional<std::vector<Tariff>>& tariffs() const { return _tariffs; }
  const std::vector<Location>& locations() const { return _locations; }
  const std::optional<Tariff>& tariff() const { return _tariff; }
  const std::optional<std::string>& location() const { return _location; }
  const PaymentMethod& method() const { return *_method; }
  bool promo() const { return _promo; }
  const std::optional<std::string>& loadError() const { return _loadError; }
  // A plan is selected and the method accepts its price.
  bool allowed() const;

  // What the user does; each rebuilds on a later turn.
  void selectTariff(const Tariff& tariff);
  void selectLocation(std::optional<std::string> key);
  void selectMethod(const PaymentMethod& method);
  void choosePromo();
  void pay();
  void redeem();
  void openPayment();
  void check();

  // The views shown now (null when the stage does not show them).
  Gtk::Entry& promoEntry() { return _promoCode; }
  AppButton* payButton() const { return _payButton; }
  AppButton* redeemButton() const { return _redeemButton; }
  AppButton* openAgainButton() const { return _openAgain; }
  AppButton* cancelButton() const { return _cancel; }
  AppButton* doneButton() const { return _done; }
  // The choice pill with this label, or null.
  Choice* choice(const std::string& label) const;

 private:
  Task<void> _load();
  Task<void> _pay();
  Task<void> _openPayment();
  Task<void> _check();
  Task<void> _redeem();

  void _changed();
  void _rebuild();
  Gtk::Widget* _form();
  Gtk::Widget* _locationSection();
  Gtk::Widget* _durationSection();
  Gtk::Widget* _paymentSection();
  Gtk::Widget* _payForm();
  Gtk::Widget* _promoForm();
  Gtk::Widget* _waiting();
  Gtk::Widget* _result();
  void _closeSheet();
  // A failure other than a refused device: the form again, and why.
  void _backToForm(AppOverlayHost* host, const std::string& message);
  // Closes after the backend refused the device (the account is signed out).
  void _closeSignedOut();
  void _showError(std::exception_ptr error);
  void _promoEdited();

  AppScope& _scope;
  ModalRoute& _route;
  // The sheet can outlive its closed route for a moment: timers check this.
  LifetimeToken _open;
  const std::optional<int64_t> _renewKeyId;

  std::optional<std::vector<Tariff>> _tariffs;
  std::vector<Location> _locations;
  std::optional<std::string> _loadError;
  std::optional<Tariff> _tariff;
  std::optional<std::string> _location;
  const PaymentMethod* _method = &PaymentMethod::sbp;
  bool _promo = false;
  Gtk::Entry _promoCode;
  PurchaseStage _stage = PurchaseStage::form;
  std::optional<PaymentStart> _payment;
  std::optional<std::chrono::microseconds> _waitingSince;  // monotonic
  Timer _poll;
  bool _checking = false;

  Gtk::Box* _content = nullptr;
  AppButton* _payButton = nullptr;
  AppButton* _redeemButton = nullptr;
  AppButton* _openAgain = nullptr;
  AppButton* _cancel = nullptr;
  AppButton* _done = nullptr;
  PostHandle _pending;
  PostHandle _firstLoad;
  ChangeNotifier::ListenerHandle _resumed;
};

}  // namespace zelk::ui
