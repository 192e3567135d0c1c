/*
 * Runs HTTP requests on a libsoup session as coroutines. send, get and postJson go through
 * exchange, which opens the response with openOn and then reads the body piece by piece into
 * memory; open hands the unread body to the caller instead. Each operation holds its own reference
 * to the session, so it does not depend on the HttpClient object staying alive. An HTTP status
 * such as 404 is returned and not thrown, so callers have to check it.
 */
#include "core/net/http_client.hpp"

#include <libsoup/soup.h>

#include "core/async/combinators.hpp"
#include "core/utils/errors.hpp"
#include "core/utils/utf8.hpp"

namespace zelk {
namespace {

// Compares ASCII letters without regard to case or locale. The sizes are checked first, as a
// string_view need not end in a zero byte and the comparison is told how far to read.
bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && g_ascii_strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// A limit of zero or less means waiting without a time limit.
template <class T>
Task<T> bounded(Task<T> task, std::chrono::milliseconds limit) {
  if (limit.count() <= 0) co_return co_await std::move(task);
  co_return co_await withTimeout(std::move(task), limit);
}

// libsoup's own failures (redirect loops, unparsable answers) are HTTP errors;
// everything else stays an IoError.
template <class T>
Task<T> soupErrorsAsHttp(Task<T> task) {
  try {
    co_return co_await std::move(task);
  } catch (const IoError& e) {
    // The bare throw passes the original IoError on with its domain and type intact, so callers
    // can still tell such failures apart.
    if (e.domain() != SOUP_SESSION_ERROR) throw;
    throw HttpError(e.what());
  }
}

// The strings from the iterator belong to libsoup, so add receives copies. Repeated headers remain
// separate entries in the order received.
HttpHeaders headersOf(SoupMessageHeaders* soupHeaders) {
  HttpHeaders headers;
  SoupMessageHeadersIter iter;
  soup_message_headers_iter_init(&iter, soupHeaders);
  const char* name = nullptr;
  const char* value = nullptr;
  while (soup_message_headers_iter_next(&iter, &name, &value)) headers.add(name, value);
  return headers;
}

GObjectPtr<SoupMessage> messageFor(const HttpRequest& request) {
  // libsoup returns null when it cannot parse the URL, which becomes a FormatError before anything
  // is sent.
  auto message = adoptRef(soup_message_new(request.method.c_str(), request.url.c_str()));
  if (!message) throw FormatError("Invalid URL");
  SoupMessageHeaders* headers = soup_message_get_request_headers(message.get());
  for (const auto& [name, value] : request.headers.entries()) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  // Tests whether a body was set, not whether it has content: an empty string still counts as a
  // body.
  if (request.body) {
    // The Content-Type header, if any, is already in place and in order.
    GBytesPtr bytes(g_bytes_new(request.body->data(), request.body->size()));
    soup_message_set_request_body_from_bytes(message.get(), nullptr, bytes.get());
  }
  return message;
}

// Finishes once the response headers are in, with the body still to be read from the stream. The
// lambdas capture by reference, which works because the parameters live in the coroutine frame
// until the awaited call is over.
Task<GObjectPtr<GInputStream>> sendMessage(GObjectPtr<SoupSession> session,
                                           GObjectPtr<SoupMessage> message, GCancellable* follow) {
  co_return co_await GioCall<GObjectPtr<GInputStream>>(
      [&](GCancellable* cancel, GAsyncReadyCallback ready, gpointer data) {
        soup_session_send_async(session.get(), message.get(), G_PRIORITY_DEFAULT, cancel, ready,
                                data);
      },
      [](GObject* source, GAsyncResult* result, GError** error) {
        return adoptRef(soup_session_send_finish(SOUP_SESSION(source), result, error));
      },
      follow);
}

// Extracts the charset parameter: "text/html; charset=windows-1251" gives "windows-1251". Without
// a header, a semicolon or that parameter the result is empty.
std::optional<std::string> charsetOf(const std::optional<std::string>& contentType) {
  if (!contentType) return std::nullopt;
  const auto semicolon = contentType->find(';');
  if (semicolon == std::string::npos) return std::nullopt;
  GHashTable* params = soup_header_parse_semi_param_list(contentType->c_str() + semicolon + 1);
  if (!params) return std::nullopt;
  std::optional<std::string> charset;
  if (const auto* value = static_cast<const char*>(g_hash_table_lookup(params, "charset"))) {
    // Copied into the std::string now, because the table owns the value and is freed below.
    charset = value;
  }
  soup_header_free_param_list(params);
  return charset;
}

}  // namespace

void HttpHeaders::add(std::string name, std::string value) {
  _entries.emplace_back(std::move(name), std::move(value));
}

// Joins repeated headers with a comma, so values "a" and "b" give "a, b". A header that is present
// but blank returns an empty string, while an absent one returns nullopt.
std::optional<std::string> HttpHeaders::get(std::string_view name) const {
  std::optional<std::string> joined;
  for (const auto& [n, v] : _entries) {
    if (!sameName(n, name)) continue;
    joined = joined ? *joined + ", " + v : v;
  }
  return joined;
}

bool HttpHeaders::contains(std::string_view name) const {
  for (const auto& entry : _entries) {
    if (sameName(entry.first, name)) return true;
  }
  return false;
}

std::string HttpResponse::text() const {
  const auto charset = charsetOf(headers.get("content-type"));
  if (!charset || sameName(*charset, "utf-8") || sameName(*charset, "utf8")) {
    return utf8::makeValid(body);
  }
  gsize written = 0;
  char* converted = g_convert(body.data(), static_cast<gssize>(body.size()), "UTF-8",
                              charset->c_str(), nullptr, &written, nullptr);
  // g_convert fails on an unknown charset or on bytes that do not fit it; the body is then treated
  // as UTF-8 and repaired, so a wrong header does not lose the text.
  if (!converted) return utf8::makeValid(body);
  // Uses the reported length because the converted text may contain zero bytes.
  std::string text(converted, written);
  g_free(converted);
  return text;
}

// Returns at most 64 KiB per call, and an empty string marks the end. The timeout applies to this
// one read, not to the whole body. The object must stay alive until the task has finished.
Task<std::string> HttpBodyStream::read(std::chrono::milliseconds chunkTimeout) {
  if (!_stream) co_return std::string();
  co_return co_await soupErrorsAsHttp(
      bounded(readBytes(_stream.get(), 64 * 1024, _cancellable.get()), chunkTimeout));
}

HttpClient::HttpClient(HttpClientOptions options) : _session(adoptRef(soup_session_new())) {
  SoupSession* session = _session.get();
  if (options.proxy) {
    const std::string& rule = *options.proxy;
    if (rule == "DIRECT") {
      // A null resolver makes libsoup connect directly; with no rule given, the session keeps its
      // default resolver.
      soup_session_set_proxy_resolver(session, nullptr);
    } else if (rule.rfind("PROXY ", 0) == 0 && rule.size() > 6) {
      // Drops the six characters of "PROXY " and keeps the host and port. The size check above
      // sends a rule with nothing after the prefix to the error branch.
      const std::string uri = "http://" + rule.substr(6);
      auto resolver = adoptRef(g_simple_proxy_resolver_new(uri.c_str(), nullptr));
      soup_session_set_proxy_resolver(session, resolver.get());
    } else {
      throw StateError("Unknown proxy rule: " + rule);
    }
  }
  if (options.ioTimeout.count() > 0) {
    // libsoup counts this timeout in seconds and the number is passed on unconverted. Zero leaves
    // the library's default in place.
    soup_session_set_timeout(session, static_cast<guint>(options.ioTimeout.count()));
  }
  if (options.idleTimeout.count() > 0) {
    soup_session_set_idle_timeout(session, static_cast<guint>(options.idleTimeout.count()));
  }
  if (!options.userAgent.empty()) soup_session_set_user_agent(session, options.userAgent.c_str());
}

HttpClient::~HttpClient() {
  // Running operations hold their own session reference, so releasing this one would not stop
  // them; the abort does.
  soup_session_abort(_session.get());
}

void HttpClient::cancelAll() {
  soup_session_abort(_session.get());
}

Task<HttpResponse> HttpClient::send(HttpRequest request) {
  // Copied before the request is moved away in the next statement. This limit spans the whole
  // exchange, from connecting to the last byte of the body.
  const auto limit = request.timeout;
  return bounded(exchange(takeRef(_session.get()), std::move(request)), limit);
}

Task<HttpResponse> HttpClient::get(std::string url, HttpHeaders headers,
                                   std::chrono::milliseconds timeout) {
  HttpRequest request(std::move(url));
  request.headers = std::move(headers);
  request.timeout = timeout;
  return send(std::move(request));
}

Task<HttpResponse> HttpClient::postJson(std::string url, std::string json, HttpHeaders headers,
                                        std::chrono::milliseconds timeout) {
  HttpRequest request(std::move(url), "POST");
  // A Content-Type given by the caller wins, whatever its letter case, so the request does not
  // carry two.
  if (!headers.contains("Content-Type")) headers.add("Content-Type", "application/json");
  request.headers = std::move(headers);
  request.body = std::move(json);
  request.timeout = timeout;
  return send(std::move(request));
}

// Only openTimeout applies on this path; request.timeout is not used, and later reads are limited
// through the argument of read.
Task<HttpBodyStream> HttpClient::open(HttpRequest request) {
  return openOn(takeRef(_session.get()), std::move(request));
}

Task<HttpBodyStream> HttpClient::openOn(GObjectPtr<SoupSession> session, HttpRequest request) {
  auto message = messageFor(request);
  // The send gets its own reference to the message, since status and headers are read from the
  // local one afterwards.
  GObjectPtr<GInputStream> stream = co_await soupErrorsAsHttp(
      bounded(sendMessage(std::move(session), takeRef(message.get()), request.cancellable),
              request.openTimeout));
  HttpBodyStream body;
  body.status = static_cast<int>(soup_message_get_status(message.get()));
  const char* reason = soup_message_get_reason_phrase(message.get());
  // The phrase may be null, and a std::string must not be built from a null pointer.
  body.reason = reason ? reason : "";
  SoupMessageHeaders* headers = soup_message_get_response_headers(message.get());
  body.headers = headersOf(headers);
  // Other encodings, such as chunked, announce no size, so contentLength stays unset for them.
  if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH) {
    body.contentLength = soup_message_headers_get_content_length(headers);
  }
  body._message = std::move(message);
  body._stream = std::move(stream);
  body._cancellable = takeRef(request.cancellable);
  co_return body;
}

Task<HttpResponse> HttpClient::exchange(GObjectPtr<SoupSession> session, HttpRequest request) {
  // Read before the request is moved into openOn; 0 means no limit.
  const size_t limit = request.maxBodyBytes;
  HttpBodyStream body = co_await openOn(std::move(session), std::move(request));
  const auto tooLarge = [limit] {
    return AppError("Response body is larger than " + std::to_string(limit) + " bytes");
  };
  // Refuses an announced oversize before any of the body is read.
  if (limit != 0 && body.contentLength && *body.contentLength > static_cast<int64_t>(limit)) {
    throw tooLarge();
  }
  HttpResponse response;
  response.status = body.status;
  response.reason = std::move(body.reason);
  response.headers = std::move(body.headers);
  for (;;) {
    std::string piece = co_await body.read();
    if (piece.empty()) break;
    response.body += piece;
    // Counts what actually arrives, which covers responses without an announced length. With a
    // limit of 100, exactly 100 bytes pass and the 101st throws.
    if (limit != 0 && response.body.size() > limit) throw tooLarge();
  }
  co_return response;
}

}  // namespace zelk
