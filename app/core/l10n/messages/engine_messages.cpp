/*
 * Builds the texts about starting and stopping the core, once in English and once in Russian. en()
 * and ru() fill a fresh struct field by field and return it by value, sharing nothing but the
 * constant command line below. Fixed texts are strings; texts with a value in them are lambdas
 * that join the pieces when called. Both functions must set the same fields: a string left out
 * shows as empty, and a function left out throws std::bad_function_call when called.
 */
#include "core/l10n/messages/engine_messages.hpp"

#include "zelk/build_settings.hpp"

namespace zelk {

namespace {
// The trailing space separates the command from the path that corePkexecFailed appends, so
// /opt/xray gives "+ep /opt/xray" at the end. In setcap's syntax +ep puts the capabilities in the
// file's permitted and effective sets, so the program has them as soon as it starts.
const char* kSetcapLine = "sudo setcap cap_net_admin,cap_net_raw,cap_net_bind_service+ep ";
}

EngineMessages EngineMessages::en() {
  EngineMessages m;
  // The build setting picks the advice: a package that ships the core can be repaired by
  // reinstalling, one without it has to fetch it from the settings.
  m.engineXrayNotFound = build::kShipsCore ? "xray not found. Reinstall Dovo VUR."
                                           : "xray not found. Get it in Settings → Core.";
  // The 15 is part of the text, so it has to follow the start timeout by hand, here and in ru().
  m.engineTunnelTimeout = "Xray didn't bring up the tunnel within 15 s.";
  m.engineExitedOnStartup = "Xray exited on startup.";
  m.engineTunHint = "The core needs TUN permissions: Settings → Grant core permissions.";
  m.engineCouldntStart = [](const std::string& error) { return "Couldn't start xray: " + error; };
  m.engineExitedWithCode = [](int code) {
    return "Xray exited with code " + std::to_string(code) + ".";
  };
  m.enginePortBusy = [](int port) {
    return "Port " + std::to_string(port) +
           " on this computer is taken by another program. Close it and connect again.";
  };
  m.engineServerNotRunning = "this server is not in the running configuration";
  // The minimum is written out here, in engineCoreVersionUnknown and in both Russian texts, so
  // raising it means changing four strings.
  m.engineCoreTooOld = [](const std::string& version) {
    return "Xray " + version + " is too old: 26.1.31 or later is needed";
  };
  m.engineCoreVersionUnknown = "Xray did not report its version: 26.1.31 or later is needed";
  m.engineNoSocketFolder =
      "No folder for the core's control socket: set XDG_RUNTIME_DIR or use a shorter data "
      "folder path.";
  m.engineStoppedBySignal = [](int signal) {
    return "Xray was stopped by signal " + std::to_string(signal);
  };
  m.coreNotFound = "xray not found";
  m.coreReinstallNote = "Reinstall Dovo VUR – the core ships with it";
  m.corePermissionsGranted = "Permissions granted";
  m.corePkexecExited = [](int code) { return "pkexec exited with code " + std::to_string(code); };
  m.corePkexecFailed = [](const std::string& error, const std::string& path) {
    return "Couldn't run pkexec: " + error + ". Run in a terminal: " + kSetcapLine + path;
  };
  return m;
}

EngineMessages EngineMessages::ru() {
  EngineMessages m;
  m.engineXrayNotFound = build::kShipsCore ? "xray не найден. Переустановите Dovo VUR."
                                           : "xray не найден. Скачайте его: «Настройки» → «Ядро».";
  m.engineTunnelTimeout = "Xray не поднял туннель за 15 с.";
  m.engineExitedOnStartup = "Xray завершился при запуске.";
  m.engineTunHint = "Ядру нужны права на TUN: «Настройки» → «VPN-движок» → «Выдать права ядру».";
  m.engineCouldntStart = [](const std::string& error) {
    return "Не удалось запустить xray: " + error;
  };
  m.engineExitedWithCode = [](int code) {
    return "Xray завершился с кодом " + std::to_string(code) + ".";
  };
  m.enginePortBusy = [](int port) {
    return "Порт " + std::to_string(port) +
           " на этом компьютере занят другой программой. Закройте её и подключитесь снова.";
  };
  m.engineServerNotRunning = "этого сервера нет в запущенной конфигурации";
  m.engineCoreTooOld = [](const std::string& version) {
    return "Xray " + version + " слишком старый: нужна версия 26.1.31 или новее";
  };
  m.engineCoreVersionUnknown = "Xray не сообщил свою версию: нужна версия 26.1.31 или новее";
  m.engineNoSocketFolder =
      "Нет папки для управляющего сокета ядра: задайте XDG_RUNTIME_DIR или выберите папку "
      "данных с более коротким путём.";
  m.engineStoppedBySignal = [](int signal) {
    return "Xray остановлен сигналом " + std::to_string(signal);
  };
  m.coreNotFound = "xray не найден";
  m.coreReinstallNote = "Переустановите Dovo VUR – ядро идёт вместе с ним";
  m.corePermissionsGranted = "Права выданы";
  m.corePkexecExited = [](int code) { return "pkexec завершился с кодом " + std::to_string(code); };
  // The order of parts is the same as in English: the error first and the command last, so nothing
  // follows the path when the command is copied.
  m.corePkexecFailed = [](const std::string& error, const std::string& path) {
    return "Не удалось запустить pkexec: " + error + ". Выполните в терминале: " + kSetcapLine +
           path;
  };
  return m;
}

}  // namespace zelk
