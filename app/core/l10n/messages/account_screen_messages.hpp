#pragma once
// The account's screens: the account page and card, the purchase sheet, the
// location sheet and the in-application payment window.
// Plain texts are strings; texts with inserted values are functions.
#include <cstdint>
#include <functional>
#include <string>

namespace zelk {

struct AccountScreenMessages {
  // Purchase sheet.
  std::string purchaseTitle;
  std::string purchaseRenewTitle;
  std::function<std::string(const std::string& error)> purchaseLoadFailed;
  std::string purchaseLocation;
  std::string purchaseAuto;
  std::string purchaseDuration;
  std::string purchaseUnlimited;
  std::function<std::string(int64_t gb)> purchaseGb;
  std::function<std::string(int64_t percent)> purchaseSave;
  std::string purchasePayment;
  std::string purchaseSbp;
  std::string purchaseCard;
  std::string purchasePromo;
  std::function<std::string(const std::string& method, int min)> purchaseMinAmount;
  std::function<std::string(const std::string& price)> purchasePayPrice;
  std::string purchasePay;
  std::string purchaseSecureCaption;
  std::string purchasePromoHint;
  std::string purchasePromoFooter;
  std::string purchaseRedeem;
  std::string purchaseWaitingTitle;
  std::string purchaseWaitingText;
  std::string purchaseOpenAgain;
  std::string purchaseCancel;
  std::string purchaseDone;
  std::string purchasePaidTitle;
  std::string purchaseNewKeyText;
  std::string purchaseRenewedTitle;
  std::string purchaseRenewedText;
  std::string purchaseTimeoutTitle;
  std::string purchaseTimeoutText;
  std::string purchasePromoDoneTitle;
  // A sheet closed because the backend no longer accepts the device.
  std::string purchaseSignedOut;

  // Account page and the settings' account card.
  std::string accountTitle;
  std::string accountBack;
  std::string accountUpdatingKeys;
  std::string accountKeysAutomatic;
  std::string accountOpenConsole;
  std::string accountConsoleSubtitle;
  std::string accountKeys;
  std::string accountLoading;
  std::string accountNoKeys;
  std::string accountBuyKey;
  std::string accountSignOut;
  std::string accountSignOutTitle;
  std::string accountSignOutText;
  std::string accountSignOutCancel;
  std::string accountSignOutConfirm;
  std::function<std::string(int64_t id)> accountKeyN;
  std::string accountRenew;
  std::string accountRefresh;
  std::string accountSignIn;
  std::string accountSignInSubtitle;
  std::string accountCardSubtitle;

  // Location sheet.
  std::string locationTitle;
  std::string locationSubtitle;
  std::string locationFastest;
  std::string locationByLatency;
  std::string locationFooter;
  std::string locationNone;
  std::function<std::string(const std::string& name)> locationChanged;

  // The in-application payment window.
  std::string webSecure;
  std::string webNotSecure;
  std::string webCertificateError;

  static AccountScreenMessages en();
  static AccountScreenMessages ru();
};

}  // namespace zelk
