#pragma once
// Account, sign-in and purchases.
// Plain texts are strings; texts with inserted values are functions.
#include <functional>
#include <string>

namespace zelk {

struct AccountMessages {
  // What the account backend refused, with the HTTP status code.
  std::function<std::string(int code)> accountKeysFailed;
  std::function<std::string(int code)> accountLocationsFailed;
  std::function<std::string(int code)> accountTariffsFailed;
  std::function<std::string(int code)> accountPaymentFailed;
  std::function<std::string(int code)> accountPromoFailed;
  std::function<std::string(int code)> accountChangeLocationFailed;
  std::function<std::string(int code)> accountWebTicketFailed;
  std::function<std::string(int code)> accountSignInFailed;
  // The answers of a sign-in through the browser.
  std::function<std::string(const std::string& name)> accountSignedInAs;
  std::string accountSignInTimedOut;
  std::function<std::string(const std::string& detail)> accountSignInFailedWith;
  // Names of the payment methods.
  std::string paymentMethodSbp;
  std::string paymentMethodCard;

  static AccountMessages en();
  static AccountMessages ru();
};

}  // namespace zelk
