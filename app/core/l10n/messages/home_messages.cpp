/*
 * Supplies the home screen's wording in English and Russian. en() and ru() each build a complete
 * struct and return it by value, with no state kept between calls. Labels are plain strings, while
 * the two texts that depend on the subscription are lambdas and join their parts when called. A
 * field added to the struct needs a value in both functions, or one language shows a blank.
 */
#include "core/l10n/messages/home_messages.hpp"

namespace zelk {

HomeMessages HomeMessages::en() {
  HomeMessages m;
  m.homeHeroOff = "Not connected";
  m.homeHeroOffHint = "Tap the zizi to connect";
  m.homeHeroConnecting = "Connecting…";
  m.homeHeroConnectingHint = "Establishing a secure connection";
  m.homeHeroOn = "Protected";
  m.homeHeroEmpty = "Add a server";
  m.homeHeroEmptyHint = "Scan a QR code or paste a key from your account – then it's one tap.";
  m.homeDownload = "Download";
  m.homeUpload = "Upload";
  m.homeMbps = "Mbps";
  m.homePowerConnect = "Connect VPN";
  m.homePowerConnecting = "Connecting";
  m.homePowerDisconnect = "Disconnect VPN";
  m.homePowerAddServer = "Add server";
  m.homeAccount = "Account";
  m.homeAddServer = "Add server";
  m.homeBuyKey = "Buy a key";
  m.homeChooseServer = "Choose a server";
  m.homeChooseServerHint = "Tap to open the list";
  m.homeAuto = "Auto";
  // A count of 5 and the name Work give "Best of 5 · Work". The number has no noun after it, so
  // neither language needs plural forms.
  m.homeAutoBestOf = [](int64_t count, const std::string& subscription) {
    return "Best of " + std::to_string(count) + " · " + subscription;
  };
  m.homeViaAuto = "via “Auto”";
  m.homeSubscriptionEnded = "Subscription has ended";
  // The caller passes finished wording that has to read on from the verb, such as "tomorrow", in
  // the same language.
  m.homeSubscriptionEnds = [](const std::string& when) { return "Subscription ends " + when; };
  m.homeRenew = "Renew";
  return m;
}

HomeMessages HomeMessages::ru() {
  HomeMessages m;
  m.homeHeroOff = "Не подключено";
  m.homeHeroOffHint = "Нажмите на киво, чтобы подключиться";
  m.homeHeroConnecting = "Подключение…";
  m.homeHeroConnectingHint = "Устанавливаем защищённое соединение";
  m.homeHeroOn = "Защищено";
  m.homeHeroEmpty = "Добавьте сервер";
  m.homeHeroEmptyHint =
      "Отсканируйте QR-код или вставьте ключ из личного кабинета – дальше одно нажатие.";
  m.homeDownload = "Загрузка";
  m.homeUpload = "Отдача";
  m.homeMbps = "Мбит/с";
  m.homePowerConnect = "Подключить VPN";
  m.homePowerConnecting = "Подключение";
  m.homePowerDisconnect = "Отключить VPN";
  // Has the same words as homeAddServer but is a separate field, so the button's announcement can
  // change on its own.
  m.homePowerAddServer = "Добавить сервер";
  m.homeAccount = "Личный кабинет";
  m.homeAddServer = "Добавить сервер";
  m.homeBuyKey = "Купить ключ";
  m.homeChooseServer = "Выберите сервер";
  m.homeChooseServerHint = "Нажмите, чтобы открыть список";
  m.homeAuto = "Авто";
  m.homeAutoBestOf = [](int64_t count, const std::string& subscription) {
    return "Лучший из " + std::to_string(count) + " · " + subscription;
  };
  m.homeViaAuto = "через «Авто»";
  m.homeSubscriptionEnded = "Подписка закончилась";
  m.homeSubscriptionEnds = [](const std::string& when) { return "Подписка закончится " + when; };
  m.homeRenew = "Продлить";
  return m;
}

}  // namespace zelk
