// Account backend answers: the first byte picks the status, the rest is the
// body, and every reader reads it. Each either gives a result or fails with
// one of the three errors its callers handle; what it gives keeps the rules
// (a name is trimmed and never empty, a currency is in upper case).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/features/account/account_answers.hpp"
#include "core/utils/errors.hpp"
#include "core/utils/text.hpp"

namespace {

template <typename Read>
void survive(Read read) {
  try {
    read();
  } catch (const zelk::AccountUnauthorized&) {
  } catch (const zelk::AccountApiError&) {
  } catch (const zelk::FormatError&) {
  }
}

void check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  constexpr int kStatuses[] = {200, 200, 200, 401, 400, 403, 500, 0};
  const int status = kStatuses[data[0] % 8];
  const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
  namespace answers = zelk::account_answers;

  survive([&] {
    for (const auto& key : answers::keys(status, body)) {
      if (key.name) check(!key.name->empty() && zelk::text::trim(*key.name) == *key.name);
    }
  });
  survive([&] {
    for (const auto& location : answers::locations(status, body)) {
      if (location.pingHost) check(!location.pingHost->empty());
      (void)location.displayName();
    }
  });
  survive([&] {
    for (const auto& tariff : answers::tariffs(status, body)) {
      check(tariff.currency.find_first_of("abcdefghijklmnopqrstuvwxyz") == std::string::npos);
      (void)zelk::PaymentMethod::sbp.allows(tariff);
    }
  });
  survive([&] { answers::payment(status, body); });
  survive([&] { answers::paymentStatus(status, body); });
  survive([&] { answers::promo(status, body); });
  survive([&] { answers::locationChanged(status, body); });
  survive([&] { answers::webTicket(status, body); });
  survive([&] { answers::poll(status, body); });
  return 0;
}
