/*
 * Turns the status and body of each account answer into a result or an exception. Operations that
 * carry a token pass refuseUnauthorized() first, so a 401 ends there before the body is read;
 * tariffs() and poll() treat it like other refusals. The three lists share items(), while the
 * remaining functions read single fields and pick the error text. There is no shared state, so the
 * calls need no order.
 */
#include "core/features/account/account_answers.hpp"

#include "core/features/account/account_json.hpp"
#include "core/l10n/l10n.hpp"

namespace zelk::account_answers {
namespace {

using namespace account_json;

void refuseUnauthorized(int status) {
  if (status == 401) throw AccountUnauthorized();
}

// One of the fixed messages of the catalogue, taking the status code.
using FixedMessage = std::function<std::string(int)> AccountMessages::*;

// Takes a pointer to the message instead of its text, so the text is built only when an operation
// has failed, from the catalogue active at that moment.
std::string fixed(FixedMessage message, int status) {
  return (L10n::s().*message)(status);
}

// The status is judged before parsing, so a refusal's body may be anything. A missing or null
// "items" gives an empty list, but one item that is not an object fails the whole list. Item needs
// a static fromJson().
template <typename Item>
std::vector<Item> items(int status, std::string_view body, FixedMessage failed) {
  if (status != 200) throw AccountApiError(fixed(failed, status));
  const Json json = object(body);
  const auto it = json.find("items");
  if (it == json.end() || it->is_null()) return {};
  if (!it->is_array()) throw FormatError("account answer: \"items\" is not a list");
  std::vector<Item> result;
  result.reserve(it->size());
  for (const Json& item : *it) {
    if (!item.is_object()) throw FormatError("account answer: an item is not an object");
    result.push_back(Item::fromJson(item));
  }
  return result;
}

// The body's "message" as a text, or its items one per line.
std::string messageOrLines(const Json& json, std::string fallback) {
  const auto it = json.find("message");
  if (it == json.end()) return fallback;
  if (it->is_string()) return it->get<std::string>();
  if (!it->is_array() || it->empty()) return fallback;
  std::string lines = textForm(it->front());
  for (size_t i = 1; i < it->size(); ++i) lines += "\n" + textForm((*it)[i]);
  return lines;
}

}  // namespace

std::vector<AccountKey> keys(int status, std::string_view body) {
  refuseUnauthorized(status);
  return items<AccountKey>(status, body, &AccountMessages::accountKeysFailed);
}

std::vector<Location> locations(int status, std::string_view body) {
  refuseUnauthorized(status);
  return items<Location>(status, body, &AccountMessages::accountLocationsFailed);
}

std::vector<Tariff> tariffs(int status, std::string_view body) {
  return items<Tariff>(status, body, &AccountMessages::accountTariffsFailed);
}

PaymentStart payment(int status, std::string_view body) {
  refuseUnauthorized(status);
  // Parsed before the status is judged because a refusal may carry its own "message", which is
  // preferred to the fixed text.
  const Json json = object(body);
  auto url = textIf(json, "url");
  if (status != 200 || !url) {
    throw AccountApiError(textIf(json, "message").value_or(L10n::s().accountPaymentFailed(status)));
  }
  return PaymentStart{required(optInt(json, "orderId"), "orderId"), std::move(*url)};
}

// Apart from 401, a status other than 200 gives "unknown" without reading the body, as does a 200
// answer without a status text.
std::string paymentStatus(int status, std::string_view body) {
  refuseUnauthorized(status);
  if (status != 200) return "unknown";
  return optText(object(body), "status").value_or("unknown");
}

int64_t promo(int status, std::string_view body) {
  refuseUnauthorized(status);
  const Json json = object(body);
  const auto keyId = json.find("keyId");
  // A 200 answer without a numeric "keyId" is handled as a refusal, and its message becomes the
  // error.
  if (status == 200 && keyId != json.end() && keyId->is_number()) {
    return required(optInt(json, "keyId"), "keyId");
  }
  throw AccountApiError(messageOrLines(json, L10n::s().accountPromoFailed(status)));
}

void locationChanged(int status, std::string_view body) {
  refuseUnauthorized(status);
  if (status == 200) return;
  throw AccountApiError(
      messageOrLines(object(body), L10n::s().accountChangeLocationFailed(status)));
}

// Unlike payment(), a refusal here shows the fixed text and ignores the body's message.
std::string webTicket(int status, std::string_view body) {
  refuseUnauthorized(status);
  auto url = textIf(object(body), "url");
  if (status != 200 || !url) throw AccountApiError(L10n::s().accountWebTicketFailed(status));
  return std::move(*url);
}

std::optional<LoginResult> poll(int status, std::string_view body) {
  const Json json = object(body);
  if (status != 200) {
    throw AccountApiError(textIf(json, "message").value_or(L10n::s().accountSignInFailed(status)));
  }
  // Tested before the token is required, since an answer that is still pending need not hold one.
  if (isTrue(json, "pending")) return std::nullopt;
  const auto userIt = json.find("user");
  const Json user = userIt != json.end() && userIt->is_object() ? *userIt : Json::object();
  std::string token = required(optText(json, "token"), "token");
  // The shown name is the first of name, username and id that is present: a user with only the
  // username "bob" becomes "@bob". A missing user object was replaced by an empty one, so that
  // case ends at the id line.
  if (auto name = textIf(user, "name")) return LoginResult{std::move(token), std::move(*name)};
  if (auto username = textIf(user, "username")) {
    return LoginResult{std::move(token), "@" + *username};
  }
  const auto id = user.find("id");
  return LoginResult{std::move(token), "ID " + textForm(id == user.end() ? Json() : *id)};
}

}  // namespace zelk::account_answers
