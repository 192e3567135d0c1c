/*
 * Supplies the texts for checking, downloading and installing an update, in English and Russian.
 * Version, error, HTTP status and percentage are inserted by small functions that replace one
 * named placeholder per message. The placeholder in a text must match the name its helper looks
 * for, because fill leaves an unmatched one visible in the result instead of reporting it.
 */
#include "core/l10n/messages/update_messages.hpp"

#include "core/l10n/plural.hpp"

namespace zelk {
namespace {

// Turns the number into text and puts it in for {percent}, without clamping it to 0–100. The
// lambda stores the bare pointer, so pass string literals only.
std::function<std::string(int)> percentText(const char* text) {
  return [text](int percent) { return zelk::fill(text, "percent", std::to_string(percent)); };
}

}  // namespace

UpdateMessages UpdateMessages::en() {
  UpdateMessages m;
  // Begins in lower case so that it can follow a prefix such as the one in updateFailed: "Failed:
  // the file was corrupted…".
  m.updateCorrupted = "the file was corrupted while downloading – please try again";
  m.updateNoConnection =
      "can't reach the update server – check your internet connection and tap “Update” again";
  // A status of 404 gives "download: HTTP 404"; put through updateFailed it reads "Failed:
  // download: HTTP 404".
  m.updateDownloadHttp = codeText("download: HTTP {code}");
  m.updateUnverified = "the download has no checksum, so it won't be started";
  m.updateRequiredTitle = "Update required";
  m.updateVersionAvailableTitle = valueText("version", "Version {version} is available");
  // A separate title for when there is no version to show: an empty value in the text above would
  // leave "Version  is available" with a gap.
  m.updateAvailableTitle = "Update available";
  m.updateYouHave = valueText("version", "You have {version}");
  m.updateUnsupported =
      "This version is no longer supported – the connection may not work without an update.";
  m.updatePermissionOpened =
      "Allow Dovo VUR to install apps in the settings that opened, then come back – the update "
      "will continue automatically. On a TV, settings may take a few seconds to open.";
  // The literal is split inside the app's name, and the compiler joins the pieces without adding
  // anything, so the space at the end of the first piece must stay.
  m.updatePermissionManual =
      "Allow installation manually: Settings → Apps or Security → Install unknown apps → Dovo "
      "VUR. Then come back here – the update will continue automatically.";
  m.updateFailed = valueText("error", "Failed: {error}");
  m.updateDownload = "Download";
  // The last % is an ordinary character, since no printf-style formatting is involved: 42 gives
  // "Downloading… 42%".
  m.updateDownloading = percentText("Downloading… {percent}%");
  m.updateInstalling = "Installing…";
  m.updateLater = "Later";
  m.updateVersionRow = valueText("version", "Version {version}");
  m.updateRowDownloading = "Downloading update…";
  m.updateRowAvailable = valueText("version", "{version} available");
  m.updateRowNewVersion = "New version";
  m.updateRowChecking = "Checking…";
  m.updateRowCheck = "Check for updates";
  m.updateCheckNoConnection = "Couldn't check for updates – no connection to the server";
  m.updateUpToDate = "You have the latest version";
  return m;
}

UpdateMessages UpdateMessages::ru() {
  UpdateMessages m;
  m.updateCorrupted = "файл повреждён при скачивании – попробуйте ещё раз";
  m.updateNoConnection =
      "нет связи с сервером обновлений – проверьте интернет и нажмите «Обновить» ещё раз";
  m.updateDownloadHttp = codeText("скачивание: HTTP {code}");
  m.updateUnverified = "у загрузки нет контрольной суммы, запускать её нельзя";
  m.updateRequiredTitle = "Нужно обновить приложение";
  m.updateVersionAvailableTitle = valueText("version", "Доступна версия {version}");
  m.updateAvailableTitle = "Доступно обновление";
  m.updateYouHave = valueText("version", "У вас {version}");
  m.updateUnsupported =
      "Эта версия больше не поддерживается – без обновления подключение может не работать.";
  // The adjacent literals form one string; each piece but the last ends with the space that
  // separates the words across the break.
  m.updatePermissionOpened =
      "Разрешите Dovo VUR устанавливать приложения в открывшихся настройках и вернитесь – "
      "обновление продолжится само. Настройки на телевизоре могут открываться несколько секунд.";
  m.updatePermissionManual =
      "Разрешите установку вручную: «Настройки» → «Приложения» или «Безопасность» → «Установка "
      "неизвестных приложений» → Dovo VUR. Затем вернитесь сюда – обновление продолжится само.";
  m.updateFailed = valueText("error", "Не получилось: {error}");
  m.updateDownload = "Скачать";
  m.updateDownloading = percentText("Скачиваем… {percent}%");
  m.updateInstalling = "Устанавливаем…";
  m.updateLater = "Позже";
  m.updateVersionRow = valueText("version", "Версия {version}");
  m.updateRowDownloading = "Скачиваем обновление…";
  m.updateRowAvailable = valueText("version", "Доступна {version}");
  m.updateRowNewVersion = "новая версия";
  m.updateRowChecking = "Проверяем…";
  m.updateRowCheck = "Проверить обновления";
  m.updateCheckNoConnection = "Не удалось проверить обновления – нет связи с сервером";
  m.updateUpToDate = "У вас последняя версия";
  return m;
}

}  // namespace zelk
