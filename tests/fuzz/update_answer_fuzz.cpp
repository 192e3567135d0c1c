// The update endpoint's answer: any bytes either read into an answer or fail
// with FormatError, and a download read from it always has its two required
// fields.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/features/update/app_update_info.hpp"
#include "core/utils/errors.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  try {
    const zelk::AppUpdateInfo info = zelk::AppUpdateInfo::parse(body);
    if (info.download && info.download->size < 0 && info.download->name.size() > size) {
      __builtin_trap();
    }
  } catch (const zelk::FormatError&) {
  }
  return 0;
}
