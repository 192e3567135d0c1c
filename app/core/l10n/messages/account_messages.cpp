/*
 * Builds the account, sign-in and payment texts in English and Russian. Each builder fills a fresh
 * AccountMessages and returns it by value; texts with a status code are templates handed to
 * codeText(), while names and details are appended by small lambdas. The two builders must set the
 * same fields, since a forgotten string would show as empty and a forgotten function would throw
 * std::bad_function_call when called.
 */
#include "core/l10n/messages/account_messages.hpp"

#include "core/l10n/plural.hpp"

namespace zelk {

AccountMessages AccountMessages::en() {
  AccountMessages m;
  m.accountKeysFailed = codeText("Couldn't load keys ({code})");
  m.accountLocationsFailed = codeText("Couldn't load locations ({code})");
  m.accountTariffsFailed = codeText("Couldn't load plans ({code})");
  m.accountPaymentFailed = codeText("Couldn't create payment ({code})");
  m.accountPromoFailed = codeText("Promo code wasn't applied ({code})");
  m.accountChangeLocationFailed = codeText("Couldn't change the country ({code})");
  m.accountWebTicketFailed = codeText("Couldn't get the account link ({code})");
  m.accountSignInFailed = codeText("Sign-in failed ({code})");
  // The name is appended as it is, so braces in it are not taken for a placeholder.
  m.accountSignedInAs = [](const std::string& name) { return "Signed in as " + name; };
  // The limit is written into the sentence here and in ru(), so a different timeout means editing
  // both.
  m.accountSignInTimedOut = "Sign-in wasn't confirmed within 10 minutes – tap “Sign in” again";
  m.accountSignInFailedWith = [](const std::string& detail) { return "Sign-in failed: " + detail; };
  m.paymentMethodSbp = "SBP";
  m.paymentMethodCard = "Bank card";
  return m;
}

AccountMessages AccountMessages::ru() {
  AccountMessages m;
  // The {code} placeholder stays untranslated, because it is matched by name.
  m.accountKeysFailed = codeText("Ключи не загрузились ({code})");
  m.accountLocationsFailed = codeText("Локации не загрузились ({code})");
  m.accountTariffsFailed = codeText("Тарифы не загрузились ({code})");
  m.accountPaymentFailed = codeText("Оплата не создалась ({code})");
  m.accountPromoFailed = codeText("Промокод не применился ({code})");
  m.accountChangeLocationFailed = codeText("Страна не сменилась ({code})");
  m.accountWebTicketFailed = codeText("Ссылка в кабинет не получена ({code})");
  m.accountSignInFailed = codeText("Вход не удался ({code})");
  m.accountSignedInAs = [](const std::string& name) { return "Вы вошли как " + name; };
  m.accountSignInTimedOut = "Вход не подтверждён за 10 минут – нажмите «Войти» ещё раз";
  m.accountSignInFailedWith = [](const std::string& detail) { return "Вход не удался: " + detail; };
  m.paymentMethodSbp = "СБП";
  m.paymentMethodCard = "Банковская карта";
  return m;
}

}  // namespace zelk
