// Share links of any shape through the outbound builder, the core's
// compatibility check and the JSON writer. Only a link that cannot be read
// may throw, and only LinkFormatError.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "core/l10n/app_localizations.hpp"
#include "core/services/xray/xray_compat.hpp"
#include "core/services/xray/xray_outbound.hpp"
#include "support/xray_outbound_test_access.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view link(reinterpret_cast<const char*>(data), size);
  try {
    auto outbound = zelk::XrayOutbound::fromLink(link, "proxy");
    if (!outbound) return 0;
    (void)zelk::XrayCompat::rejection(*outbound, zelk::lookupAppLocalizations("ru"));
    (void)zelk::XrayOutboundTestAccess::serverEntry(*outbound);
    (void)outbound->dump();  // throws on text that is not UTF-8
  } catch (const zelk::linktext::LinkFormatError&) {
  }
  return 0;
}
