#pragma once
// Servers on 127.0.0.1 (port 0) for tests, running on the test's main loop.
//
// LocalHttpServer is a SoupServer: handlers by exact path (others get 404),
// every request recorded, answers that may wait in virtual time (`delay`) or
// never come (`hold`), and a forwarding proxy mode that records what it
// forwards. RawTcpServer accepts connections and answers with fixed bytes
// (then closes, or holds the connection): for answers no HTTP server would
// give. Both stop when destroyed.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/async/scheduler.hpp"
#include "core/async/task_scope.hpp"
#include "core/net/http_client.hpp"

typedef struct _SoupServer SoupServer;
typedef struct _SoupServerMessage SoupServerMessage;

namespace zelk::test {

struct ServedRequest {
  std::string method;
  std::string uri;  // as received: a path, or an absolute URI through a proxy
  std::string path;
  HttpHeaders headers;
  std::string body;
  int remotePort = 0;  // tells connections apart
};

struct Reply {
  int status = 200;
  HttpHeaders headers{};
  std::string contentType = "text/plain";
  std::string body{};
  std::chrono::milliseconds delay{0};  // answer after this much scheduler time
  bool hold = false;                   // never answer
  bool chunkedThenStall = false;       // send the head and `body`, then nothing more
};

class LocalHttpServer {
 public:
  using Handler = std::function<Reply(const ServedRequest&)>;

  LocalHttpServer();
  ~LocalHttpServer();
  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;

  int port() const { return _port; }
  std::string url(const std::string& path) const;
  void on(const std::string& path, Handler handler) { _handlers[path] = std::move(handler); }
  // Forward every request to its absolute URI (as an HTTP proxy does).
  void forwardAll() { _forward = true; }
  const std::vector<ServedRequest>& requests() const { return _requests; }

 private:
  static void handle(SoupServer*, SoupServerMessage* message, const char* path, void* query,
                     void* self);
  void answer(SoupServerMessage* message, const Reply& reply);
  Task<void> forward(SoupServerMessage* message, ServedRequest request);

  SoupServer* _server = nullptr;
  int _port = 0;
  bool _forward = false;
  std::map<std::string, Handler> _handlers;
  std::vector<ServedRequest> _requests;
  std::vector<Timer> _timers;
  std::unique_ptr<HttpClient> _upstream;
  TaskScope _scope;
};

class RawTcpServer {
 public:
  // Sends `reply` to each new connection; closes it after when `close`.
  explicit RawTcpServer(std::string reply = {}, bool close = true);
  ~RawTcpServer();
  RawTcpServer(const RawTcpServer&) = delete;
  RawTcpServer& operator=(const RawTcpServer&) = delete;

  int port() const { return _port; }
  std::string url(const std::string& path) const;
  int accepted() const { return _accepted; }

 private:
  static int onIncoming(void* service, void* connection, void* source, void* self);
  void readNext(void* connection);

  std::string _reply;
  bool _close;
  void* _service = nullptr;
  void* _cancel = nullptr;
  int _pendingReads = 0;
  std::vector<void*> _held;
  int _port = 0;
  int _accepted = 0;
};

}  // namespace zelk::test
