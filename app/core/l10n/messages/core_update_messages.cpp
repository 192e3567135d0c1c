/*
 * Provides the English and Russian texts for installing or updating the core: the settings row,
 * the progress steps, and the reasons for a refusal. Values are inserted by name into templates
 * when the returned functions are called. The reasons are worded as fragments that can follow the
 * colon of coreUpdateFailed, so they start in lower case and carry no final full stop. A field
 * added to the struct has to be set in both builders, or one language shows a blank or throws on
 * the call.
 */
#include "core/l10n/messages/core_update_messages.hpp"

#include "core/l10n/plural.hpp"

namespace zelk {
namespace {

// The percent sign is in the template, so the caller passes a whole number, normally 0 to 100: 42
// gives "Downloading… 42%".
std::function<std::string(int)> percentText(const char* text) {
  // Just the pointer is captured, so the template must be a literal or outlive the function. The
  // qualified name also keeps std::fill out of the overload choice.
  return [text](int percent) { return zelk::fill(text, "percent", std::to_string(percent)); };
}

}  // namespace

CoreUpdateMessages CoreUpdateMessages::en() {
  CoreUpdateMessages m;
  m.coreRowTitle = "Core";
  m.coreRowMissing = "Not installed";
  // The product name is part of the text, so the version is passed without it.
  m.coreRowVersion = valueText("version", "Xray {version}");
  m.coreRowUnknownVersion = "Installed";
  m.coreGet = "Get the core";
  m.coreUpdate = "Update the core";
  // The wording is deliberately limited: a digest from the same site as the download shows damage
  // in transit but says nothing about who built the file. Keep that distinction when rewording.
  m.coreSheetNote =
      "The core is downloaded from its release page and checked against the SHA-256 digest "
      "published beside it. The digest comes from the same site, so it proves the file "
      "arrived whole, not who made it.";
  m.coreChecking = "Looking for the latest release…";
  m.coreDownloading = percentText("Downloading… {percent}%");
  m.coreVerifying = "Checking the download…";
  m.coreInstalling = "Installing…";
  // Covers the state in which the download has passed its check but the running core has not been
  // replaced yet.
  m.coreWaitingForDisconnect =
      "Downloaded and checked. The new core goes in when you disconnect; reconnect to use it.";
  m.coreInstalled = valueText("version", "Xray {version} installed");
  m.coreUpToDate = valueText("version", "Xray {version} is the latest release");
  m.coreLatest = valueText("version", "Latest release: {version}");
  m.coreGrantNow = "Give the core its permissions";
  m.coreTooOldNote = "Get the latest release here; the old core stays until the new one answers";
  // A reason from the group below fits here: code 404 gives "release page: HTTP 404", and the
  // whole line reads "Nothing was changed: release page: HTTP 404".
  m.coreUpdateFailed = valueText("error", "Nothing was changed: {error}");

  m.coreNoAssetForMachine =
      valueText("machine", "no core is published for this machine ({machine})");
  m.coreReleaseUnreadable = "the release page's answer could not be read";
  m.coreReleaseHttp = codeText("release page: HTTP {code}");
  m.coreNoConnection = "can't reach the release page – check your internet connection";
  // Three digest reasons are kept apart: none published, one that can't be read, and one that
  // differs from the download.
  m.coreDigestMissing = "the release publishes no SHA-256 digest for this file";
  m.coreDigestMalformed = "the release's digest file could not be read";
  m.coreDigestMismatch = "the download does not match its published SHA-256 digest";
  m.coreDownloadShort = "the download ended early";
  m.coreDownloadTooLarge = "the download is larger than a core can be";
  m.coreArchiveBroken = "the archive could not be unpacked";
  // The name is that of the archive entry, so the user can tell which file was refused.
  m.coreArchiveEntryTooLarge =
      valueText("name", "the archive's {name} is larger than a core's file can be");
  m.coreArchiveEntryNotFile = valueText("name", "the archive's {name} is not a plain file");
  m.coreArchiveNoCore = "the archive holds no xray executable";
  // The quoted words are a command, so they stay as they are in ru() too.
  m.coreNewCoreSilent = "the new core did not answer “xray version”";
  return m;
}

CoreUpdateMessages CoreUpdateMessages::ru() {
  CoreUpdateMessages m;
  m.coreRowTitle = "Ядро";
  m.coreRowMissing = "Не установлено";
  m.coreRowVersion = valueText("version", "Xray {version}");
  m.coreRowUnknownVersion = "Установлено";
  m.coreGet = "Скачать ядро";
  m.coreUpdate = "Обновить ядро";
  // Makes the same limited claim as the English note, so a change to one has to be carried over to
  // the other.
  m.coreSheetNote =
      "Ядро скачивается со страницы его выпусков и сверяется с опубликованной рядом суммой "
      "SHA-256. Сумма берётся с того же сайта: она подтверждает, что файл дошёл целым, но не "
      "то, кто его собрал.";
  m.coreChecking = "Ищем последний выпуск…";
  m.coreDownloading = percentText("Скачивание… {percent}%");
  m.coreVerifying = "Проверяем загрузку…";
  m.coreInstalling = "Устанавливаем…";
  m.coreWaitingForDisconnect =
      "Скачано и проверено. Новое ядро встанет на место, когда вы отключитесь; подключитесь "
      "снова, чтобы им пользоваться.";
  m.coreInstalled = valueText("version", "Xray {version} установлен");
  m.coreUpToDate = valueText("version", "Xray {version} – последний выпуск");
  m.coreLatest = valueText("version", "Последний выпуск: {version}");
  m.coreGrantNow = "Выдать ядру разрешения";
  m.coreTooOldNote =
      "Скачайте последний выпуск здесь; старое ядро останется, пока новое не ответит";
  m.coreUpdateFailed = valueText("error", "Ничего не изменено: {error}");

  // The machine stands in the middle here and at the end in English; filling by name lets each
  // language choose its word order.
  m.coreNoAssetForMachine =
      valueText("machine", "для этого компьютера ({machine}) ядро не публикуется");
  m.coreReleaseUnreadable = "не удалось прочитать ответ страницы выпусков";
  m.coreReleaseHttp = codeText("страница выпусков: HTTP {code}");
  m.coreNoConnection = "страница выпусков недоступна – проверьте подключение к интернету";
  m.coreDigestMissing = "для этого файла выпуск не публикует сумму SHA-256";
  m.coreDigestMalformed = "не удалось прочитать файл с суммой выпуска";
  m.coreDigestMismatch = "загруженный файл не совпадает с опубликованной суммой SHA-256";
  m.coreDownloadShort = "загрузка оборвалась";
  m.coreDownloadTooLarge = "загрузка больше, чем может быть ядро";
  m.coreArchiveBroken = "не удалось распаковать архив";
  m.coreArchiveEntryTooLarge =
      valueText("name", "файл {name} в архиве больше, чем может быть файл ядра");
  // The sentence opens with the entry's name, so the lower-case start used by the other reasons
  // depends on the name itself.
  m.coreArchiveEntryNotFile = valueText("name", "{name} в архиве – не обычный файл");
  m.coreArchiveNoCore = "в архиве нет исполняемого файла xray";
  m.coreNewCoreSilent = "новое ядро не ответило на «xray version»";
  return m;
}

}  // namespace zelk
