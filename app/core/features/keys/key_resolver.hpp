#pragma once
// Downloading a subscription: the request that identifies the device, the
// body and what the response headers say about the subscription.
#include <string>
#include <string_view>

#include "core/async/task.hpp"
#include "core/features/subscriptions/subscription_headers.hpp"

namespace zelk {

class HttpClient;

struct ResolvedKey {
  std::string body;  // trimmed
  SubscriptionMeta meta;
  std::string format;  // the body's kind, from describeSubscriptionBody
};

class KeyResolver {
 public:
  static constexpr const char* kUserAgent = "DovoVUR/1.5.1 (linux)";

  // GET with the device headers, at most 15 s for the whole response. Every
  // failure becomes one AppError "Connection error: {text form of the cause}".
  static Task<ResolvedKey> fetchSubscription(std::string url);
  // The same through a given client (tests, or a caller with its own proxy).
  static Task<ResolvedKey> fetchSubscription(HttpClient& client, std::string url);
};

// "пусто", "список ссылок", "JSON", "HTML", "YAML", "base64" or "неизвестный формат".
std::string describeSubscriptionBody(std::string_view body);

// The user's message for a body that held no usable server, in the active language.
std::string describeImportFailure(const ResolvedKey& resolved);

}  // namespace zelk
