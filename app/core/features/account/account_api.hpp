#pragma once
// AccountApi: the one client of the service's account backend.
//
// Each operation sends its request once (no retries), waits at most 15 s for
// the whole answer and reads it into the account types. Failures:
// AccountUnauthorized (401 to a request carrying the token; never from
// tariffs, poll or logout), AccountApiError (any other refusal, with a message
// in the active language), FormatError (an answer that breaks the reading
// rules: nothing partial is returned), and the HTTP client's own errors
// (IoError, TimeoutError, ...) unchanged. logout never fails.
//
// Reading the answers is the pure half (account_answers.hpp). An operation
// touches nothing of its AccountApi once its request is sent, so the object
// may go while requests are in flight (they are then aborted with the client).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/async/task.hpp"
#include "core/features/account/account_models.hpp"
#include "core/net/http_client.hpp"

namespace zelk {

class AccountApi {
 public:
  static constexpr std::chrono::seconds kTimeout{15};

  // `origin` is the scheme and host every "/api/..." path is appended to.
  explicit AccountApi(std::string origin, HttpClientOptions options = {});
  AccountApi();  // the API origin of the build (ZELK_API_ORIGIN overrides it)

  HttpClient& client() { return _client; }
  const std::string& origin() const { return _origin; }

  Task<std::vector<AccountKey>> keys(std::string token);
  Task<std::vector<Location>> locations(std::string token);
  Task<std::vector<Tariff>> tariffs();
  // "mode" is "extend" when keyId is given, "new" otherwise.
  Task<PaymentStart> createPayment(std::string token, std::optional<std::string> location,
                                   PaymentMethod method, std::string planId,
                                   std::optional<int64_t> keyId);
  Task<std::string> paymentStatus(std::string token, int64_t orderId);
  Task<int64_t> redeemPromo(std::string token, std::string code,
                            std::optional<std::string> location);
  Task<void> changeLocation(std::string token, int64_t keyId, std::string location);
  Task<std::string> webTicket(std::string token, std::string path);
  Task<void> logout(std::string token);
  Task<std::optional<LoginResult>> poll(std::string deviceName, std::string platform,
                                        std::string verifier);

 private:
  HttpRequest makeRequest(const char* method, const std::string& path,
                          const std::optional<std::string>& token) const;
  HttpRequest makeJsonRequest(const std::string& path, const std::optional<std::string>& token,
                              std::string body) const;

  std::string _origin;
  HttpClient _client;
};

}  // namespace zelk
