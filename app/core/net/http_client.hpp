#pragma once
// HttpClient: HTTP/1.1 and HTTPS over libsoup 3, awaited as tasks.
//
// One client holds one session (its connection pool, proxy choice and socket
// time-outs); requests on it may overlap. TLS certificates are always checked.
// Redirects are followed as libsoup does by default (a loop ends in HttpError).
// Any status is an answer, not an error: callers decide what they accept.
// Failures: IoError (connect, TLS, socket, cancelled), TimeoutError (a limit
// of the request, measured on the scheduler), HttpError (protocol),
// FormatError (a URL that does not parse).
//
// Destroying the client (or cancelAll()) aborts every request in flight: their
// awaiters get IoError on a later turn. A request never touches the client
// after it started, so a client may go while a request of it waits.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/async/gio.hpp"
#include "core/async/task.hpp"

typedef struct _SoupSession SoupSession;
typedef struct _SoupMessage SoupMessage;

namespace zelk {

// Header fields in their order, names compared without regard to case.
class HttpHeaders {
 public:
  using Entry = std::pair<std::string, std::string>;
  HttpHeaders() = default;
  HttpHeaders(std::initializer_list<Entry> entries) : _entries(entries) {}

  void add(std::string name, std::string value);
  // All values of `name` joined by ", " (as a repeated field means), or none.
  std::optional<std::string> get(std::string_view name) const;
  bool contains(std::string_view name) const;
  const std::vector<Entry>& entries() const { return _entries; }
  bool empty() const { return _entries.empty(); }
  size_t size() const { return _entries.size(); }

 private:
  std::vector<Entry> _entries;
};

struct HttpResponse {
  int status = 0;
  std::string reason;
  HttpHeaders headers;
  std::string body;  // the bytes as received (after content decoding)

  // The body as UTF-8 text, converted from the charset of the content type
  // (UTF-8 when none is named or it is unknown); malformed bytes become U+FFFD.
  std::string text() const;
};

// Not an aggregate on purpose: GCC 12 destroys a braced aggregate temporary
// twice when it is an argument inside a co_await expression.
struct HttpRequest {
  explicit HttpRequest(std::string url, std::string method = "GET")
      : method(std::move(method)), url(std::move(url)) {}
  std::string method;
  std::string url;
  HttpHeaders headers;                       // sent in this order
  std::optional<std::string> body;           // with the Content-Type header given
  std::chrono::milliseconds openTimeout{0};  // until the response head; 0 = none
  std::chrono::milliseconds timeout{0};      // until the last body byte; 0 = none
  GCancellable* cancellable = nullptr;       // optional, followed
  // send() refuses a longer body (AppError) without reading the rest; 0 = no limit.
  size_t maxBodyBytes = 0;
};

// A response whose body is read piece by piece (downloads). Owns the message
// and its body stream; destroying it drops the rest of the body.
class HttpBodyStream {
 public:
  int status = 0;
  std::string reason;
  HttpHeaders headers;
  std::optional<int64_t> contentLength;

  // The next piece of the body, "" at its end. With a chunk time-out, waiting
  // longer than that for one piece throws TimeoutError.
  Task<std::string> read(std::chrono::milliseconds chunkTimeout = std::chrono::milliseconds(0));

  HttpBodyStream() = default;
  HttpBodyStream(HttpBodyStream&&) = default;
  HttpBodyStream& operator=(HttpBodyStream&&) = default;

 private:
  friend class HttpClient;
  GObjectPtr<SoupMessage> _message;
  GObjectPtr<GInputStream> _stream;
  GObjectPtr<GCancellable> _cancellable;
};

struct HttpClientOptions {
  // Which proxy: none given = the system's settings (GIO's default resolver,
  // which honours http_proxy); "DIRECT" = no proxy at all; "PROXY host:port" =
  // every request through that HTTP proxy. Clients of the core's local
  // endpoints must say "DIRECT" or name the probe proxy.
  std::optional<std::string> proxy{};
  // Real-time socket limits of the session (0 = libsoup's default): the I/O
  // time-out covers connecting and each socket wait; the idle time-out is how
  // long a kept-alive connection may wait for reuse.
  std::chrono::seconds ioTimeout{0};
  std::chrono::seconds idleTimeout{0};
  std::string userAgent{};  // empty = no User-Agent header unless a request sets one
};

class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions options = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  Task<HttpResponse> send(HttpRequest request);
  Task<HttpResponse> get(std::string url, HttpHeaders headers = {},
                         std::chrono::milliseconds timeout = std::chrono::milliseconds(0));
  // POST with a JSON body; "Content-Type: application/json" is added unless
  // the headers carry a Content-Type.
  Task<HttpResponse> postJson(std::string url, std::string json, HttpHeaders headers = {},
                              std::chrono::milliseconds timeout = std::chrono::milliseconds(0));
  // Sends the request and completes with the head; request.timeout is ignored
  // (bound each read() instead).
  Task<HttpBodyStream> open(HttpRequest request);

  void cancelAll();

 private:
  static Task<HttpBodyStream> openOn(GObjectPtr<SoupSession> session, HttpRequest request);
  static Task<HttpResponse> exchange(GObjectPtr<SoupSession> session, HttpRequest request);

  GObjectPtr<SoupSession> _session;
};

}  // namespace zelk
