/*
 * Supplies the texts for the settings and routing screens, for the core's status and for refusals
 * to give the core its permissions, in English and Russian. en() and ru() fill the same fields of
 * a fresh struct and return it by value. Most refusals are lambdas of two kinds: some name the
 * path or folder at fault, others contain a ready terminal command that the caller has built. No
 * check is made here; the caller decides which text applies and has to pass the matching kind of
 * value.
 */
#include "core/l10n/messages/settings_messages.hpp"

#include "core/l10n/plural.hpp"

namespace zelk {

SettingsMessages SettingsMessages::en() {
  SettingsMessages m;
  m.settingsTitle = "Settings";
  m.settingsConnection = "Connection";
  m.settingsRouting = "Routing";
  // The permission hint in the engine texts sends people to this label by name, so rename both
  // together.
  m.settingsGrant = "Grant core permissions";
  m.settingsGrantSubtitle = "Xray needs them to bring up the tunnel; asks for your password";
  m.settingsInterface = "Interface";
  m.settingsLanguage = "Language";
  m.settingsLanguageSystem = "System default";
  // Language names are written in their own language, the same in both functions, so that someone
  // facing an unfamiliar interface can still find theirs.
  m.settingsLanguageRu = "Русский";
  m.settingsLanguageEn = "English";
  m.settingsLanguageToolkitNote =
      "The window's built-in texts (text field menus, standard buttons) follow at the next start.";
  m.settingsHelp = "Help";
  m.settingsLogs = "Logs";
  m.settingsBrand = "Dovo VUR";

  m.routingWhatGoesThrough = "What goes through VPN";
  m.routingSubscriptionSubtitle =
      "Rules set for the key in your account; without them, everything goes through VPN";
  m.routingRuDirectSubtitle = "Russian sites and services bypass VPN";
  m.routingAdvanced = "Advanced";
  m.routingBypassLan = "Local network direct";
  m.routingBypassLanSubtitle = "Printer, TV, router bypass VPN";
  m.routingBlockAds = "Block ads";
  m.routingBlockAdsSubtitle = "Ad domains won't load";
  // QUIC runs over UDP; when it is blocked, browsers fall back to HTTP over TCP, so sites keep
  // working.
  m.routingBlockQuic = "Block QUIC";
  m.routingBlockQuicSubtitle = "Smoother video over VPN";
  // Names the routing choice by its label, so the words in quotes have to match that label in each
  // language.
  m.routingFooter =
      "Changes apply instantly, without dropping the connection. “From subscription” rules are "
      "set for the key in your account.";

  m.grantCancelled = "Cancelled: the core's permissions were not changed";
  // The command comes last with nothing after it, so it can be copied to the end of the text. In
  // grantRefusedWritable and grantRefusedFolderWritable more words follow it.
  m.grantNoPkexec = [](const std::string& command) {
    return "pkexec isn't installed, so the password can't be asked for here. Run in a "
           "terminal: " +
           command;
  };
  // Two package names are given because distributions package setcap differently.
  m.grantNoSetcap =
      "setcap isn't installed: install the libcap2-bin package (libcap on some systems) and try "
      "again";
  // File capabilities are stored on the file itself, not on a link to it, so the refusal asks for
  // the real program at that path.
  m.grantRefusedSymlink = [](const std::string& path) {
    return "The core " + path +
           " is a symbolic link. Permissions are given only to the file itself: put the real "
           "xray there";
  };
  m.grantRefusedNotRegular = [](const std::string& path) {
    return "The core " + path + " is not a regular file; permissions were not given";
  };
  // Two owners are accepted, the user and the system; another owner could alter the program that
  // is to get the rights.
  m.grantRefusedOwner = [](const std::string& path) {
    return "The core " + path +
           " belongs to another user. Permissions are given only to a core that is yours or the "
           "system's";
  };
  m.grantRefusedWritable = [](const std::string& command) {
    return "Other users can change the core, so permissions were not given. Run in a "
           "terminal: " +
           command + ", then try again";
  };
  // The folder matters as well as the file: whoever may write to it can move the core away and put
  // another in its place.
  m.grantRefusedFolderOwner = [](const std::string& folder) {
    return "The core's folder " + folder +
           " belongs to another user, who could replace the core; permissions were not given";
  };
  m.grantRefusedFolderWritable = [](const std::string& command) {
    return "Other users can replace the core in its folder, so permissions were not given. Run "
           "in a terminal: " +
           command + ", then try again";
  };

  // The text assumes a build without the core and, unlike engineXrayNotFound, does not test
  // kShipsCore, so the caller has to choose when it is shown. The name "folder" must match the one
  // in braces.
  m.coreMissingNote =
      valueText("folder", "Dovo VUR comes without the core: get it here, or put xray in {folder}");
  m.coreStatusNoPermission = "The core can't bring up the tunnel";
  // Capabilities stay on the file between starts, so one grant lasts until the core is replaced or
  // rewritten, which loses them.
  m.coreStatusNoPermissionNote = "It needs permission once; you'll be asked for your password";
  m.coreStatusGrant = "Grant permissions";
  return m;
}

SettingsMessages SettingsMessages::ru() {
  SettingsMessages m;
  m.settingsTitle = "Настройки";
  m.settingsConnection = "Подключение";
  m.settingsRouting = "Маршрутизация";
  m.settingsGrant = "Выдать права ядру";
  m.settingsGrantSubtitle = "Нужны, чтобы Xray поднял туннель; спросит пароль";
  m.settingsInterface = "Интерфейс";
  m.settingsLanguage = "Язык";
  m.settingsLanguageSystem = "Как в системе";
  m.settingsLanguageRu = "Русский";
  m.settingsLanguageEn = "English";
  m.settingsLanguageToolkitNote =
      "Встроенные тексты окна (меню полей ввода, стандартные кнопки) сменятся при следующем запуске.";
  m.settingsHelp = "Помощь";
  m.settingsLogs = "Логи";
  m.settingsBrand = "Dovo VUR";

  m.routingWhatGoesThrough = "Что пускать через VPN";
  m.routingSubscriptionSubtitle =
      "Правила, заданные для ключа в личном кабинете; без них – всё через VPN";
  m.routingRuDirectSubtitle = "Российские сайты и сервисы – мимо VPN";
  m.routingAdvanced = "Дополнительно";
  m.routingBypassLan = "Локальная сеть напрямую";
  m.routingBypassLanSubtitle = "Принтер, телевизор, роутер – мимо VPN";
  m.routingBlockAds = "Блокировать рекламу";
  m.routingBlockAdsSubtitle = "Рекламные домены не загружаются";
  m.routingBlockQuic = "Блокировать QUIC";
  m.routingBlockQuicSubtitle = "Видео через VPN идёт ровнее";
  m.routingFooter =
      "Изменения применяются сразу, без разрыва соединения. Правила «Как в подписке» задаются у "
      "ключа в личном кабинете.";

  m.grantCancelled = "Отменено: права ядра не изменены";
  m.grantNoPkexec = [](const std::string& command) {
    return "pkexec не установлен, поэтому пароль здесь не спросить. Выполните в терминале: " +
           command;
  };
  m.grantNoSetcap =
      "setcap не установлен: поставьте пакет libcap2-bin (в некоторых системах – libcap) и "
      "повторите";
  m.grantRefusedSymlink = [](const std::string& path) {
    return "Ядро " + path +
           " – символическая ссылка. Права выдаются только самому файлу: положите туда "
           "настоящий xray";
  };
  m.grantRefusedNotRegular = [](const std::string& path) {
    return "Ядро " + path + " – не обычный файл; права не выданы";
  };
  m.grantRefusedOwner = [](const std::string& path) {
    return "Ядро " + path +
           " принадлежит другому пользователю. Права выдаются только ядру, которое принадлежит "
           "вам или системе";
  };
  // The Russian ending follows the command without a comma: chmod go-w /opt/xray gives "chmod go-w
  // /opt/xray и повторите".
  m.grantRefusedWritable = [](const std::string& command) {
    return "Ядро могут изменить другие пользователи, поэтому права не выданы. Выполните в "
           "терминале: " +
           command + " и повторите";
  };
  m.grantRefusedFolderOwner = [](const std::string& folder) {
    return "Папка ядра " + folder +
           " принадлежит другому пользователю, он может подменить ядро; права не выданы";
  };
  m.grantRefusedFolderWritable = [](const std::string& command) {
    return "Ядро в его папке могут подменить другие пользователи, поэтому права не выданы. "
           "Выполните в терминале: " +
           command + " и повторите";
  };

  m.coreMissingNote = valueText(
      "folder", "Dovo VUR поставляется без ядра: скачайте его здесь или положите xray в {folder}");
  m.coreStatusNoPermission = "Ядро не может поднять туннель";
  m.coreStatusNoPermissionNote = "Нужно один раз выдать ему права; спросит пароль";
  m.coreStatusGrant = "Выдать права";
  return m;
}

}  // namespace zelk
