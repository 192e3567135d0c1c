/*
 * Supplies the English and Russian texts of the account page, the purchase and location sheets and
 * the payment window. Fixed texts are assigned directly, and texts with a value become functions
 * that fill a named placeholder when called, through the two local helpers or valueText(). Both
 * builders start from an empty struct, so a new field needs a line in each: a missed string is
 * blank on screen and a missed function throws std::bad_function_call when called.
 */
#include "core/l10n/messages/account_screen_messages.hpp"

#include "core/l10n/plural.hpp"

namespace zelk {
namespace {

// Serves texts whose wording does not depend on the number, such as units and percentages; texts
// that need plural forms can't be made with it. For example, name "n" and text "{n} GB" called
// with 50 give "50 GB".
std::function<std::string(int64_t)> numberText(const char* name, const char* text) {
  // The lambda keeps the two pointers, not copies of the characters, so callers must pass string
  // literals or other storage that outlives the returned function. The zelk:: qualifier matters
  // too: with a std::string argument, an unqualified call could also find std::fill, which accepts
  // two pointers and a value.
  return [name, text](int64_t n) { return zelk::fill(text, name, std::to_string(n)); };
}

std::function<std::string(const std::string&, int)> minAmountText(const char* text) {
  return [text](const std::string& method, int min) {
    // The inner call fills the method and the outer one fills the amount into that result. Method
    // "SBP" with 100 starts the English text as "SBP: from 100 ₽".
    return zelk::fill(zelk::fill(text, "method", method), "min", std::to_string(min));
  };
}

}  // namespace

AccountScreenMessages AccountScreenMessages::en() {
  AccountScreenMessages m;
  m.purchaseTitle = "Buy a key";
  m.purchaseRenewTitle = "Renew key";
  // The name given here has to equal the word inside the braces; the same holds for the other
  // valueText() and numberText() lines.
  m.purchaseLoadFailed = valueText("error", "Couldn't load plans: {error}");
  m.purchaseLocation = "Location";
  m.purchaseAuto = "Auto";
  m.purchaseDuration = "Duration";
  m.purchaseUnlimited = "Unlimited traffic";
  m.purchaseGb = numberText("n", "{n} GB");
  // The percent sign belongs to the text, so the caller passes a bare number: 15 gives "save 15%".
  m.purchaseSave = numberText("p", "save {p}%");
  m.purchasePayment = "Payment";
  m.purchaseSbp = "SBP";
  m.purchaseCard = "Card";
  m.purchasePromo = "Promo code";
  // The rouble sign is part of the template, so the amount is passed in whole roubles and without
  // a currency.
  m.purchaseMinAmount =
      minAmountText("{method}: from {min} ₽ – choose a longer plan or another method.");
  // Unlike the amount above, the price comes as a finished string, so the caller has to format the
  // number and its currency.
  m.purchasePayPrice = valueText("price", "Pay {price}");
  m.purchasePay = "Pay";
  m.purchaseSecureCaption = "Payment opens on the secure checkout page.";
  m.purchasePromoHint = "Promo code";
  // The compiler joins adjacent literals with nothing between them, so the space that ends the
  // first piece is what separates the words.
  m.purchasePromoFooter =
      "Creates a new key with the promo code's duration and traffic. Each promo code can be used "
      "once per account.";
  m.purchaseRedeem = "Redeem promo code";
  m.purchaseWaitingTitle = "Waiting for payment";
  m.purchaseWaitingText =
      "Pay in the window that opened and come back here – the key will appear automatically.";
  m.purchaseOpenAgain = "Open payment again";
  m.purchaseCancel = "Cancel";
  m.purchaseDone = "Done";
  m.purchasePaidTitle = "Paid";
  // The section name is typed into the sentence, here and in accountNoKeys, so renaming that
  // section means editing these texts as well.
  m.purchaseNewKeyText = "Your new key is already in “Servers” – you can connect.";
  m.purchaseRenewedTitle = "Key renewed";
  m.purchaseRenewedText = "The new expiry date is already in the app.";
  m.purchaseTimeoutTitle = "Payment not confirmed";
  // A timeout leaves the outcome open, so the text covers both a payment still on its way and one
  // that was not made.
  m.purchaseTimeoutText =
      "If you paid, the key will appear automatically once the payment goes through. If not, "
      "please try again.";
  m.purchasePromoDoneTitle = "Promo code applied";
  m.purchaseSignedOut = "You were signed out of the account – sign in again to continue.";

  m.accountTitle = "Account";
  m.accountBack = "Back";
  m.accountUpdatingKeys = "Updating keys…";
  m.accountKeysAutomatic = "Keys update automatically";
  m.accountOpenConsole = "Open console";
  m.accountConsoleSubtitle = "Ad key, referrals, profile";
  m.accountKeys = "Keys";
  m.accountLoading = "Loading…";
  m.accountNoKeys = "No keys yet – buy your first one and it will appear in “Servers” right away.";
  m.accountBuyKey = "Buy a key";
  m.accountSignOut = "Sign out";
  m.accountSignOutTitle = "Sign out?";
  // This tells the user which keys survive signing out, so it has to change together with what
  // sign-out removes.
  m.accountSignOutText =
      "Account keys will be removed from this device. Keys you added manually will stay.";
  m.accountSignOutCancel = "Cancel";
  m.accountSignOutConfirm = "Sign out";
  // The id goes through std::to_string(), which adds no digit grouping: 12345 gives "Key 12345".
  m.accountKeyN = numberText("id", "Key {id}");
  m.accountRenew = "Renew";
  m.accountRefresh = "Refresh";
  m.accountSignIn = "Sign in";
  m.accountSignInSubtitle = "Purchased keys will appear here automatically";
  m.accountCardSubtitle = "Keys, renewal and payment";

  m.locationTitle = "Country";
  m.locationSubtitle = "Your key and link stay the same";
  m.locationFastest = "Fastest";
  m.locationByLatency = "By latency from this device";
  // The text promises a reconnect while the VPN is on; keep it in step with what a change of
  // country does.
  m.locationFooter =
      "Servers in the subscription change right away. If the VPN is on, we reconnect "
      "automatically.";
  m.locationNone = "No other countries yet";
  m.locationChanged = valueText("name", "Key country: {name}");

  m.webSecure = "Secure connection";
  m.webNotSecure = "Not secure";
  m.webCertificateError = "The page's certificate is not valid, so it was not opened.";
  return m;
}

AccountScreenMessages AccountScreenMessages::ru() {
  AccountScreenMessages m;
  // Fields follow the same order as in en(), which makes a missing translation easy to spot when
  // the two are compared.
  m.purchaseTitle = "Купить ключ";
  m.purchaseRenewTitle = "Продлить ключ";
  m.purchaseLoadFailed = valueText("error", "Не удалось загрузить тарифы: {error}");
  m.purchaseLocation = "Локация";
  m.purchaseAuto = "Авто";
  m.purchaseDuration = "Срок";
  m.purchaseUnlimited = "Без лимита трафика";
  // The abbreviation does not change with the number, so one template is enough: 1 and 50 give "1
  // ГБ" and "50 ГБ".
  m.purchaseGb = numberText("n", "{n} ГБ");
  m.purchaseSave = numberText("p", "выгода {p}%");
  m.purchasePayment = "Оплата";
  m.purchaseSbp = "СБП";
  m.purchaseCard = "Карта";
  m.purchasePromo = "Промокод";
  // Placeholder names stay in Latin letters, as minAmountText() looks for "method" and "min" in
  // both languages.
  m.purchaseMinAmount =
      minAmountText("{method}: от {min} ₽ – выберите срок подольше или другой способ.");
  m.purchasePayPrice = valueText("price", "Оплатить {price}");
  m.purchasePay = "Оплатить";
  m.purchaseSecureCaption = "Оплата откроется на защищённой странице кассы.";
  m.purchasePromoHint = "Промокод";
  m.purchasePromoFooter =
      "Создаст новый ключ на срок и трафик промокода. Один промокод – один раз на аккаунт.";
  m.purchaseRedeem = "Активировать промокод";
  m.purchaseWaitingTitle = "Ждём оплату";
  m.purchaseWaitingText = "Оплатите в открывшемся окне и вернитесь сюда – ключ появится сам.";
  m.purchaseOpenAgain = "Открыть оплату снова";
  m.purchaseCancel = "Отмена";
  m.purchaseDone = "Готово";
  m.purchasePaidTitle = "Оплачено";
  // The section name is in the case that the preposition requires, so a renamed section can't
  // simply be pasted in.
  m.purchaseNewKeyText = "Новый ключ уже в «Серверах» – можно подключаться.";
  m.purchaseRenewedTitle = "Ключ продлён";
  m.purchaseRenewedText = "Новый срок уже в приложении.";
  m.purchaseTimeoutTitle = "Оплата не подтвердилась";
  m.purchaseTimeoutText =
      "Если вы оплатили, ключ появится сам, как только платёж дойдёт. Если нет – попробуйте ещё "
      "раз.";
  m.purchasePromoDoneTitle = "Промокод применён";
  m.purchaseSignedOut = "Вы вышли из аккаунта – войдите снова, чтобы продолжить.";

  m.accountTitle = "Аккаунт";
  m.accountBack = "Назад";
  m.accountUpdatingKeys = "Обновляем ключи…";
  m.accountKeysAutomatic = "Ключи обновляются сами";
  m.accountOpenConsole = "Открыть консоль";
  m.accountConsoleSubtitle = "Рекламный ключ, рефералы, профиль";
  m.accountKeys = "Ключи";
  m.accountLoading = "Загружаем…";
  m.accountNoKeys = "Ключей пока нет – купите первый, он сразу появится в «Серверах».";
  m.accountBuyKey = "Купить ключ";
  m.accountSignOut = "Выйти из аккаунта";
  m.accountSignOutTitle = "Выйти из аккаунта?";
  m.accountSignOutText =
      "Ключи аккаунта пропадут с этого устройства. Ключи, добавленные вручную, останутся.";
  m.accountSignOutCancel = "Отмена";
  m.accountSignOutConfirm = "Выйти";
  m.accountKeyN = numberText("id", "Ключ {id}");
  m.accountRenew = "Продлить";
  m.accountRefresh = "Обновить";
  m.accountSignIn = "Войти в аккаунт";
  m.accountSignInSubtitle = "Купленные ключи появятся здесь сами";
  m.accountCardSubtitle = "Ключи, продление и оплата";

  m.locationTitle = "Страна";
  m.locationSubtitle = "Ключ и ссылка останутся прежними";
  m.locationFastest = "Самая быстрая";
  m.locationByLatency = "По задержке с этого устройства";
  m.locationFooter =
      "Серверы в подписке сменятся сразу. Если VPN включён, переподключимся сами.";
  m.locationNone = "Других стран пока нет";
  // The name follows a colon, so a country can be inserted in its dictionary form without
  // declining it.
  m.locationChanged = valueText("name", "Страна ключа: {name}");

  m.webSecure = "Защищённое соединение";
  m.webNotSecure = "Соединение не защищено";
  m.webCertificateError = "Сертификат страницы недействителен, поэтому она не открыта.";
  return m;
}

}  // namespace zelk
