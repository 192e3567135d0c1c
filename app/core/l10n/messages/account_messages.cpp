#include "core/l10n/messages/account_messages.hpp"

#include "core/l10n/plural.hpp"

namespace zelk {
namespace {

// A text with the status code filled in for "{code}".
std::function<std::string(int)> withCode(const char* text) {
  return [text](int code) { return zelk::fill(text, "code", std::to_string(code)); };
}

}  // namespace

AccountMessages AccountMessages::en() {
  AccountMessages m;
  m.accountKeysFailed = withCode("Couldn't load keys ({code})");
  m.accountLocationsFailed = withCode("Couldn't load locations ({code})");
  m.accountTariffsFailed = withCode("Couldn't load plans ({code})");
  m.accountPaymentFailed = withCode("Couldn't create payment ({code})");
  m.accountPromoFailed = withCode("Promo code wasn't applied ({code})");
  m.accountChangeLocationFailed = withCode("Couldn't change the country ({code})");
  m.accountWebTicketFailed = withCode("Couldn't get the account link ({code})");
  m.accountSignInFailed = withCode("Sign-in failed ({code})");
  m.accountSignedInAs = [](const std::string& name) { return "Signed in as " + name; };
  m.accountSignInTimedOut = "Sign-in wasn't confirmed within 10 minutes – tap “Sign in” again";
  m.accountSignInFailedWith = [](const std::string& detail) { return "Sign-in failed: " + detail; };
  m.paymentMethodSbp = "SBP";
  m.paymentMethodCard = "Bank card";
  return m;
}

AccountMessages AccountMessages::ru() {
  AccountMessages m;
  m.accountKeysFailed = withCode("Ключи не загрузились ({code})");
  m.accountLocationsFailed = withCode("Локации не загрузились ({code})");
  m.accountTariffsFailed = withCode("Тарифы не загрузились ({code})");
  m.accountPaymentFailed = withCode("Оплата не создалась ({code})");
  m.accountPromoFailed = withCode("Промокод не применился ({code})");
  m.accountChangeLocationFailed = withCode("Страна не сменилась ({code})");
  m.accountWebTicketFailed = withCode("Ссылка в кабинет не получена ({code})");
  m.accountSignInFailed = withCode("Вход не удался ({code})");
  m.accountSignedInAs = [](const std::string& name) { return "Вы вошли как " + name; };
  m.accountSignInTimedOut = "Вход не подтверждён за 10 минут – нажмите «Войти» ещё раз";
  m.accountSignInFailedWith = [](const std::string& detail) { return "Вход не удался: " + detail; };
  m.paymentMethodSbp = "СБП";
  m.paymentMethodCard = "Банковская карта";
  return m;
}

}  // namespace zelk
