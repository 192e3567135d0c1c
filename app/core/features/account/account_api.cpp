/*
 * Sends the account requests and hands each answer's status and body to account_answers, which
 * decides between result and error. Every operation takes the same path: build a JSON body if
 * there is one, wrap it with makeRequest() or makeJsonRequest(), await the client, read the
 * answer. The origin and the client are the only state, and tokens are passed in by the caller
 * each time instead of being kept here. Errors reach the caller as exceptions, except in logout().
 */
#include "core/features/account/account_api.hpp"

#include <nlohmann/json.hpp>

#include "core/features/account/account_answers.hpp"
#include "core/utils/build_settings.hpp"

namespace zelk {
namespace {

using Json = nlohmann::ordered_json;

// Account answers are a few hundred kilobytes at most; a longer one is not an
// answer, and holding it would only waste memory until the time limit.
constexpr size_t kMaxAnswerBytes = 16 * 1024 * 1024;

// The paths below start with a slash, so one left at the end of the origin would double it.
std::string withoutTrailingSlashes(std::string origin) {
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
  return origin;
}

// Compact output with non-ASCII characters left as they are. The replace handler puts U+FFFD in
// place of invalid UTF-8; the default handler would throw, so a badly encoded device name would
// make the request fail.
std::string dump(const Json& json) {
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

AccountApi::AccountApi(std::string origin, HttpClientOptions options)
    : _origin(withoutTrailingSlashes(std::move(origin))), _client(std::move(options)) {}

AccountApi::AccountApi() : AccountApi(settings::apiOrigin()) {}

// The one place where the token, the time limit and the size limit are applied, so each request
// has both limits. An absent token leaves the Authorization header out altogether, as tariffs()
// and poll() need.
HttpRequest AccountApi::makeRequest(const char* method, const std::string& path,
                                    const std::optional<std::string>& token) const {
  HttpRequest request(_origin + path, method);
  if (token) request.headers.add("Authorization", "Bearer " + *token);
  request.timeout = kTimeout;
  request.maxBodyBytes = kMaxAnswerBytes;
  return request;
}

// Expects a body that is already serialised, and always sends a POST.
HttpRequest AccountApi::makeJsonRequest(const std::string& path,
                                        const std::optional<std::string>& token,
                                        std::string body) const {
  HttpRequest request = makeRequest("POST", path, token);
  request.headers.add("Content-Type", "application/json");
  request.body = std::move(body);
  return request;
}

// The parameters here and in the operations below are taken by value: a coroutine keeps its own
// copies, so the caller's strings may be gone by the time it runs or resumes.
Task<std::vector<AccountKey>> AccountApi::keys(std::string token) {
  HttpRequest request = makeRequest("GET", "/api/app/keys", token);
  const HttpResponse response = co_await _client.send(std::move(request));
  co_return account_answers::keys(response.status, response.body);
}

Task<std::vector<Location>> AccountApi::locations(std::string token) {
  HttpRequest request = makeRequest("GET", "/api/app/locations", token);
  const HttpResponse response = co_await _client.send(std::move(request));
  co_return account_answers::locations(response.status, response.body);
}

// Works without signing in, so no token is sent and a 401 is not reported as an expired sign-in.
Task<std::vector<Tariff>> AccountApi::tariffs() {
  HttpRequest request = makeRequest("GET", "/api/tariffs", {});
  const HttpResponse response = co_await _client.send(std::move(request));
  co_return account_answers::tariffs(response.status, response.body);
}

// The presence of keyId decides what is bought: with keyId 7 the body says mode "extend" and names
// key 7, without it the mode is "new" and no key is named.
Task<PaymentStart> AccountApi::createPayment(std::string token, std::optional<std::string> location,
                                             PaymentMethod method, std::string planId,
                                             std::optional<int64_t> keyId) {
  Json body = Json::object();
  body["planId"] = planId;
  body["mode"] = keyId ? "extend" : "new";
  if (keyId) body["keyId"] = *keyId;
  // An absent location is left out of the body and not sent as null.
  if (location) body["location"] = *location;
  body["method"] = method.method;
  HttpRequest request = makeJsonRequest("/api/app/payments", token, dump(body));
  const HttpResponse response = co_await _client.send(std::move(request));
  co_return account_answers::payment(response.status, response.body);
}

// orderId is the number that createPayment() returned in its PaymentStart.
Task<std::string> AccountApi::paymentStatus(std::string token, int64_t orderId) {
  HttpRequest request = makeRequest("GET", "/api/app/payments/" + std::to_string(orderId), token);
  const HttpResponse response = co_await _client.send(std::move(request));
  co_return account_answers::paymentStatus(response.status, response.body);
}

// Returns the key id from the answer; a refused code arrives as an AccountApiError with the
// backend's message where it gave one.
Task<int64_t> AccountApi::redeemPromo(std::string token, std::string code,
                                      std::optional<std::string> location) {
  Json body = Json::object();
  body["code"] = code;
  if (location) body["location"] = *location;
  HttpRequest request = makeJsonRequest("/api/app/promocodes", token, dump(body));
  const HttpResponse response = co_await _client.send(std::move(request));
  co_return account_answers::promo(response.status, response.body);
}

Task<void> AccountApi::changeLocation(std::string token, int64_t keyId, std::string location) {
  Json body = Json::object();
  body["location"] = location;
  HttpRequest request =
      makeJsonRequest("/api/app/keys/" + std::to_string(keyId) + "/location", token, dump(body));
  const HttpResponse response = co_await _client.send(std::move(request));
  // There is no value to return: completing without an exception means the backend answered 200.
  account_answers::locationChanged(response.status, response.body);
}

// The path travels inside the JSON body, so it needs no URL escaping here.
Task<std::string> AccountApi::webTicket(std::string token, std::string path) {
  Json body = Json::object();
  body["path"] = path;
  HttpRequest request = makeJsonRequest("/api/app/web-ticket", token, dump(body));
  const HttpResponse response = co_await _client.send(std::move(request));
  co_return account_answers::webTicket(response.status, response.body);
}

Task<void> AccountApi::logout(std::string token) {
  // Signing out locally must not depend on the backend: whatever happens to
  // this request (refusal, no network, the time limit) is ignored.
  try {
    HttpRequest request = makeRequest("POST", "/api/app/logout", token);
    // The answer is dropped without looking at its status, so a 401 for an old token goes
    // unnoticed too.
    co_await _client.send(std::move(request));
  } catch (...) {
  }
}

// One question, not a loop: an empty result means the sign-in is still pending, and the caller
// decides when to ask again. It has to repeat the same verifier, as nothing is remembered here
// between calls.
Task<std::optional<LoginResult>> AccountApi::poll(std::string deviceName, std::string platform,
                                                  std::string verifier) {
  Json body = Json::object();
  body["verifier"] = verifier;
  body["deviceName"] = deviceName;
  body["platform"] = platform;
  // No token exists before the sign-in has finished, so the request goes out without one.
  HttpRequest request = makeJsonRequest("/api/app/auth/poll", {}, dump(body));
  const HttpResponse response = co_await _client.send(std::move(request));
  co_return account_answers::poll(response.status, response.body);
}

}  // namespace zelk
