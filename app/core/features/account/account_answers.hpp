#pragma once
// Reading the account backend's answers: status and body in, result or error
// out, with no I/O. Errors as AccountApi documents them: AccountUnauthorized
// for 401 where the request carried the token, AccountApiError with the
// operation's message in the active language, FormatError for an answer that
// breaks the reading rules.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/features/account/account_models.hpp"

namespace zelk::account_answers {

// The list operations: "items" of a 200 answer (none: empty).
std::vector<AccountKey> keys(int status, std::string_view body);
std::vector<Location> locations(int status, std::string_view body);
std::vector<Tariff> tariffs(int status, std::string_view body);  // 401 is a plain refusal
PaymentStart payment(int status, std::string_view body);
// Never refuses an unexpected status: the answer is then "unknown".
std::string paymentStatus(int status, std::string_view body);
// The new key's id.
int64_t promo(int status, std::string_view body);
void locationChanged(int status, std::string_view body);
// The signed-in link to the web console.
std::string webTicket(int status, std::string_view body);
// Nothing while the sign-in is still pending; 401 is a plain refusal.
std::optional<LoginResult> poll(int status, std::string_view body);

}  // namespace zelk::account_answers
