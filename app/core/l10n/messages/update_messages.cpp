#include "core/l10n/messages/update_messages.hpp"

#include "core/l10n/plural.hpp"

namespace zelk {

UpdateMessages UpdateMessages::en() {
  UpdateMessages m;
  m.updateCorrupted = "the file was corrupted while downloading – please try again";
  m.updateNoConnection =
      "can't reach the update server – check your internet connection and tap “Update” again";
  m.updateDownloadHttp = codeText("download: HTTP {code}");
  m.updateUnverified = "the download has no checksum, so it won't be started";
  return m;
}

UpdateMessages UpdateMessages::ru() {
  UpdateMessages m;
  m.updateCorrupted = "файл повреждён при скачивании – попробуйте ещё раз";
  m.updateNoConnection =
      "нет связи с сервером обновлений – проверьте интернет и нажмите «Обновить» ещё раз";
  m.updateDownloadHttp = codeText("скачивание: HTTP {code}");
  m.updateUnverified = "у загрузки нет контрольной суммы, запускать её нельзя";
  return m;
}

}  // namespace zelk
