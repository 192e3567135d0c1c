/*
 * Supplies the names of the routing modes and the reasons why a server is left out of the core's
 * configuration. The reasons are built to nest: a phrase can serve as the "what" of
 * xrayValueRefused, and a finished reason can go into xraySkipped. That is why they start in lower
 * case or with a field name and carry no final full stop.
 */
#include "core/l10n/messages/xray_messages.hpp"

#include "core/l10n/plural.hpp"

namespace zelk {

XrayMessages XrayMessages::en() {
  XrayMessages m;
  m.routingModeSubscription = "From subscription";
  m.routingModeRuDirect = "Russian sites direct";
  m.xrayNothingBuilt = "None of the servers could be prepared for Xray";

  // Wraps a complete reason: with the port message for 70000 the result is "skipped: port 70000 is
  // outside 1–65535".
  m.xraySkipped = valueText("reason", "skipped: {reason}");
  m.xrayProtocolUnsupported = "protocol not supported by Xray";
  m.xrayNotParsed = valueText("error", "not parsed: {error}");

  // Expects a noun phrase and the offending value: "Shadowsocks method" and "foo" give
  // "Shadowsocks method “foo” is not accepted by the core".
  m.xrayValueRefused = [](const std::string& what, const std::string& value) {
    return what + " “" + value + "” is not accepted by the core";
  };
  // Takes the port as text, so a value that is not a number at all can be shown just as it was
  // written.
  m.xrayPortOutOfRange = valueText("port", "port {port} is outside 1–65535");
  m.xrayUserIdEmpty = valueText("protocol", "{protocol} user id is empty");
  // Both conditions belong to the message: the id is not a UUID and it also exceeds 30 bytes.
  m.xrayUserIdNotUuid =
      valueText("protocol", "{protocol} user id is not a UUID and is longer than 30 bytes");
  m.xrayTrojanPasswordEmpty = "Trojan password is empty";
  // Not a sentence of its own; xrayValueRefused adds the quoted network and the verb after it.
  m.xrayRealityNetwork = "REALITY over network";
  m.xrayRealityKeyEmpty = "publicKey REALITY is empty";
  m.xrayRealityShortIdLength =
      valueText("length", "shortId REALITY of length {length} is not accepted by the core");
  m.xrayFinalmaskNotObject = "finalmask is not an object";
  m.xrayFinalmaskUdpNotList = "finalmask.udp is not a list";
  m.xrayFinalmaskType = "finalmask type";
  m.xrayFinalmaskSettings = "finalmask settings";
  m.xrayShadowsocksMethod = "Shadowsocks method";
  m.xrayShadowsocksPasswordEmpty = "Shadowsocks password is empty";
  m.xrayShadowsocks2022OneKey = "Shadowsocks 2022 with chacha20-poly1305 takes exactly one key";
  // The length comes in as text, so the caller converts it first: "32" ends the message with "at
  // least 32 bytes".
  m.xrayShadowsocks2022Key =
      valueText("bytes", "Shadowsocks 2022 key is not Base64 of at least {bytes} bytes");
  return m;
}

XrayMessages XrayMessages::ru() {
  XrayMessages m;
  m.routingModeSubscription = "Как в подписке";
  m.routingModeRuDirect = "Рунет напрямую";
  m.xrayNothingBuilt = "Ни один сервер не удалось собрать для Xray";

  m.xraySkipped = valueText("reason", "пропущен: {reason}");
  m.xrayProtocolUnsupported = "протокол не поддерживается Xray";
  m.xrayNotParsed = valueText("error", "не разобран: {error}");

  m.xrayValueRefused = [](const std::string& what, const std::string& value) {
    return what + " «" + value + "» не принимается ядром";
  };
  m.xrayPortOutOfRange = valueText("port", "порт {port} вне 1–65535");
  m.xrayUserIdEmpty = valueText("protocol", "id пользователя {protocol} пустой");
  m.xrayUserIdNotUuid = valueText("protocol", "id пользователя {protocol} не UUID и длиннее 30 байт");
  m.xrayTrojanPasswordEmpty = "пароль Trojan пустой";
  // The preposition is chosen so that the quoted value can follow directly, as in «REALITY с
  // network «x» не принимается ядром».
  m.xrayRealityNetwork = "REALITY с network";
  m.xrayRealityKeyEmpty = "publicKey REALITY пустой";
  m.xrayRealityShortIdLength =
      valueText("length", "shortId REALITY длиной {length} не принимается ядром");
  m.xrayFinalmaskNotObject = "finalmask не объект";
  m.xrayFinalmaskUdpNotList = "finalmask.udp не список";
  m.xrayFinalmaskType = "тип finalmask";
  m.xrayFinalmaskSettings = "настройки finalmask";
  m.xrayShadowsocksMethod = "метод Shadowsocks";
  m.xrayShadowsocksPasswordEmpty = "пароль Shadowsocks пустой";
  m.xrayShadowsocks2022OneKey = "ключ Shadowsocks 2022 для chacha20-poly1305 должен быть один";
  m.xrayShadowsocks2022Key =
      valueText("bytes", "ключ Shadowsocks 2022 не Base64 длиной от {bytes} байт");
  return m;
}

}  // namespace zelk
