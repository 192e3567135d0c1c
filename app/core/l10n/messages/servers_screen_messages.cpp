/*
 * Builds the wording of the servers screen, its panel and its sheets, in English and Russian. en()
 * and ru() fill the same fields of a new struct and return it, keeping no state. Names, dates,
 * errors and counts arrive through lambdas, which add just the words and quotes around them, so
 * dates have to come in already formatted. Some Russian texts also carry gender, so their wording
 * has to agree with the noun they are used for.
 */
#include "core/l10n/messages/servers_screen_messages.hpp"

namespace zelk {

ServersScreenMessages ServersScreenMessages::en() {
  ServersScreenMessages m;
  m.serversTitle = "Servers";
  m.serversCheckPing = "Check ping";
  m.serversAddServer = "Add server";
  m.serversNoServers = "No servers";
  m.serversEmptyText = "Scan a QR code, or paste a key or subscription link from your account.";
  m.serversSignIn = "Sign in";
  m.serversPanelEmpty = "Paste a key or subscription link from your account.";
  m.serversIndividualKeys = "Individual keys";
  m.serversSwipeHint = "Swipe a key left to delete it.";
  m.serversFromAccount = "From account";
  m.serversUpdateFailed = [](const std::string& error) { return "Update failed: " + error; };
  m.serversNoSupported = "No supported servers in this subscription";
  m.serversCountry = "Country";
  m.serversAuto = "Auto";
  m.serversAutoSubtitle = "Fastest, switches automatically";
  m.serversSubscriptionActions = "Subscription actions";
  // Starts in lower case, so it can continue a line. No dates are compared here: the caller picks
  // between serversExpired and serversExpires.
  m.serversExpired = [](const std::string& date) { return "expired " + date; };
  m.serversExpires = [](const std::string& date) { return "expires " + date; };
  m.serversSelected = "selected";
  m.serversDeleteKeyTitle = "Delete key?";
  // The quotes are added here, so the name is passed bare: Home becomes “Home”. An empty name
  // would leave an empty pair of quotes.
  m.serversDeleteKeyText = [](const std::string& name) {
    return "\u201c" + name + "\u201d will be removed from this device.";
  };
  m.serversCancel = "Cancel";
  m.serversDelete = "Delete";
  m.serversDeleted = [](const std::string& name) { return "Deleted: " + name; };
  m.serversError = [](const std::string& error) { return "Error: " + error; };
  m.serversPasteKey = "Paste key";
  // The schemes are listed by hand and have to follow the links that the import accepts.
  m.serversKeyHint = "vless://, hysteria2://, trojan:// keys and subscription links are supported";
  m.serversBuyKey = "Buy a key";
  m.serversFindKey =
      "Find your key and subscription link in your account \u2013 each key has a \u201cConnect "
      "VPN\u201d button.";
  m.serversClipboardEmpty = "Clipboard is empty \u2013 paste or type a key in the field";
  m.serversKeyFieldHint = "vless:// key or subscription link";
  m.serversAdd = "Add";
  m.serversValidUntil = "Valid until";
  m.serversTraffic = "Traffic";
  m.serversTrafficUsed = "Traffic used";
  m.serversUpdated = "Updated";
  m.serversRefreshList = "Refresh server list";
  m.serversProviderWebsite = "Provider website";
  m.serversDeleteSubscription = "Delete subscription";
  m.serversDeleteSubscriptionTitle = "Delete subscription?";
  // The count stands in brackets without a noun, which avoids plural forms: 1 gives "(1)" and 5
  // gives "(5)".
  m.serversDeleteSubscriptionText = [](const std::string& title, int64_t count) {
    return "\u201c" + title + "\u201d and all its servers (" + std::to_string(count) +
           ") will be removed from this device.";
  };
  return m;
}

ServersScreenMessages ServersScreenMessages::ru() {
  ServersScreenMessages m;
  m.serversTitle = "Серверы";
  m.serversCheckPing = "Проверить пинг";
  m.serversAddServer = "Добавить сервер";
  m.serversNoServers = "Нет серверов";
  m.serversEmptyText =
      "Отсканируйте QR-код, вставьте ключ или ссылку на подписку из личного кабинета.";
  m.serversSignIn = "Войти в аккаунт";
  m.serversPanelEmpty = "Вставьте ключ или ссылку на подписку из личного кабинета.";
  m.serversIndividualKeys = "Отдельные ключи";
  m.serversSwipeHint = "Смахните ключ влево, чтобы удалить.";
  m.serversFromAccount = "Из аккаунта";
  // The feminine verb agrees with подписка, the subscription that failed to update.
  m.serversUpdateFailed = [](const std::string& error) { return "Не обновилась: " + error; };
  m.serversNoSupported = "В подписке нет поддерживаемых серверов";
  m.serversCountry = "Страна";
  m.serversAuto = "Авто";
  m.serversAutoSubtitle = "Самый быстрый, переключается сам";
  m.serversSubscriptionActions = "Действия с подпиской";
  // Masculine past tense, fitting a noun such as ключ or срок; a feminine noun would need истекла.
  // The present tense in serversExpires has one form for both.
  m.serversExpired = [](const std::string& date) { return "истёк " + date; };
  m.serversExpires = [](const std::string& date) { return "истекает " + date; };
  m.serversSelected = "выбран";
  m.serversDeleteKeyTitle = "Удалить ключ?";
  m.serversDeleteKeyText = [](const std::string& name) {
    return "«" + name + "» будет удалён с этого устройства.";
  };
  m.serversCancel = "Отмена";
  m.serversDelete = "Удалить";
  m.serversDeleted = [](const std::string& name) { return "Удалён: " + name; };
  m.serversError = [](const std::string& error) { return "Ошибка: " + error; };
  m.serversPasteKey = "Вставить ключ";
  m.serversKeyHint = "Подходят ключи vless://, hysteria2://, trojan:// и ссылки на подписку";
  m.serversBuyKey = "Купить ключ";
  m.serversFindKey =
      "Ключ и ссылка на подписку – в личном кабинете, у каждого ключа кнопка «Установить».";
  m.serversClipboardEmpty = "В буфере обмена пусто – вставьте или введите ключ в поле";
  m.serversKeyFieldHint = "Ключ vless:// или ссылка на подписку";
  m.serversAdd = "Добавить";
  m.serversValidUntil = "Действует до";
  m.serversTraffic = "Трафик";
  m.serversTrafficUsed = "Использовано трафика";
  m.serversUpdated = "Обновлена";
  m.serversRefreshList = "Обновить список серверов";
  m.serversProviderWebsite = "Сайт провайдера";
  m.serversDeleteSubscription = "Удалить подписку";
  m.serversDeleteSubscriptionTitle = "Удалить подписку?";
  // The verb is plural because its subject is the subscription together with its servers, so it
  // does not change with the count.
  m.serversDeleteSubscriptionText = [](const std::string& title, int64_t count) {
    return "«" + title + "» и все её серверы (" + std::to_string(count) +
           ") будут удалены с этого устройства.";
  };
  return m;
}

}  // namespace zelk
