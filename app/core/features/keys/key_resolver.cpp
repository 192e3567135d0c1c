/*
 * Downloads a subscription, names the kind of its body and words the message for a body without
 * usable servers. fetchWith does the request and its checks, and the public fetchSubscription
 * overloads wrap it so that callers see a single error type. The kind found by
 * describeSubscriptionBody travels in ResolvedKey::format to describeImportFailure, which compares
 * it literally, so the texts in both functions must change together.
 */
#include "core/features/keys/key_resolver.hpp"

#include <glib.h>

#include <chrono>

#include "core/features/keys/device_id.hpp"
#include "core/l10n/l10n.hpp"
#include "core/net/http_client.hpp"
#include "core/utils/errors.hpp"
#include "core/utils/logger.hpp"
#include "core/utils/text.hpp"

namespace zelk {
namespace {

constexpr std::chrono::seconds kFetchTimeout{15};
constexpr size_t kMaxSubscriptionBytes = 16 * 1024 * 1024;

// Tests only the characters: both base64 alphabets, padding and whitespace. Length and padding are
// not checked, so a plain word such as "hello" passes too.
bool isBase64Body(std::string_view s) {
  if (s.empty()) return false;
  for (const unsigned char c : s) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '+' || c == '/' || c == '=' || c == '_' || c == '-' || c == ' ' ||
                    c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    if (!ok) return false;
  }
  return true;
}

std::string_view trimStart(std::string_view s) {
  // The distance between the two data pointers is the number of characters cut in front: "  ab "
  // gives 2, so the result is "ab ". A blank text gives the empty view.
  const std::string_view trimmed = text::trim(s);
  // trim() cuts both ends; keep the tail as it was.
  return s.substr(trimmed.empty() ? s.size() : static_cast<size_t>(trimmed.data() - s.data()));
}

// The client is held by reference across the suspension, so it must live until the task has
// finished; url is the coroutine's own copy.
Task<ResolvedKey> fetchWith(HttpClient& client, std::string url) {
  HttpRequest request(url);
  request.headers.add("User-Agent", KeyResolver::kUserAgent);
  const HttpHeaders device = DeviceId::headers();
  for (const auto& [name, value] : device.entries()) request.headers.add(name, value);
  request.timeout = kFetchTimeout;
  // Real subscriptions of thousands of servers are a few megabytes; a
  // bigger answer is not one, and reading it would stall the program.
  request.maxBodyBytes = kMaxSubscriptionBytes;
  const HttpResponse response = co_await client.send(std::move(request));
  if (response.status != 200) {
    throw AppError("Failed to load config: HTTP " + std::to_string(response.status));
  }
  std::string body(text::trim(response.text()));
  if (body.empty()) throw AppError("Received empty config from server");
  HeaderList headers(response.headers.entries().begin(), response.headers.entries().end());
  SubscriptionMeta meta = SubscriptionMeta::fromHeaders(headers);
  const std::string kind = describeSubscriptionBody(body);
  const auto contentType = response.headers.get("content-type");
  // Logged before the return below, which moves body and meta away.
  logVpnInfo("Подписка получена: " + std::to_string(g_utf8_strlen(body.data(), body.size())) +
             " байт, content-type=" + contentType.value_or("–") + ", формат=" + kind +
             ", заголовок=" + meta.title.value_or("–") +
             ", routing=" + (meta.routing ? "есть" : "нет"));
  co_return ResolvedKey{std::move(body), std::move(meta), kind};
}

}  // namespace

Task<ResolvedKey> KeyResolver::fetchSubscription(HttpClient& client, std::string url) {
  std::exception_ptr failure;
  try {
    co_return co_await fetchWith(client, std::move(url));
  } catch (...) {
    // Catches the errors fetchWith raises itself as well, so a status other than 200 or an empty
    // body also ends up behind "Connection error: ".
    failure = std::current_exception();
  }
  throw AppError("Connection error: " + textForm(failure));
}

Task<ResolvedKey> KeyResolver::fetchSubscription(std::string url) {
  HttpClient client;
  // Awaiting here keeps the local client alive in this coroutine until the download ends;
  // returning the inner task directly would destroy it first.
  co_return co_await fetchSubscription(client, std::move(url));
}

std::string describeSubscriptionBody(std::string_view body) {
  const std::string_view s = trimStart(body);
  if (s.empty()) return "пусто";
  // Comes before the tests of the first character, so a body with "://" anywhere counts as a list
  // of links, even when it starts with '{'.
  if (s.find("://") != std::string_view::npos) return "список ссылок";
  if (s.front() == '{' || s.front() == '[') return "JSON";
  if (s.front() == '<') return "HTML";
  // rfind with position 0 can match only at the start, which makes it a prefix test.
  if (s.rfind("proxies:", 0) == 0 || s.rfind("port:", 0) == 0) return "YAML";
  if (isBase64Body(s)) return "base64";
  return "неизвестный формат";
}

std::string describeImportFailure(const ResolvedKey& resolved) {
  const AppLocalizations& s = L10n::s();
  const std::string& kind = resolved.format;
  // Both kinds are readable, so the message blames the servers in the body and not its format.
  if (kind == "список ссылок" || kind == "base64") return s.importNoSupportedServers;
  std::string shown = kind;
  // Only two of the remaining kinds are Russian words; JSON, HTML and YAML are shown unchanged in
  // every language.
  if (s.localeName == "en") {
    if (kind == "пусто") shown = "empty";
    if (kind == "неизвестный формат") shown = "unknown format";
  }
  return s.importUnreadableFormat(shown);
}

}  // namespace zelk
