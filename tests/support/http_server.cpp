/*
 * Runs two kinds of loopback server on the GLib main loop: one speaks HTTP through libsoup, the
 * other writes fixed bytes to raw connections. An HTTP request is recorded first, then either
 * forwarded by a coroutine or matched to a handler, whose reply goes out at once, after a
 * scheduler delay, or not at all. A message that must wait is paused, and the path that later
 * fills in its reply resumes it. The raw server chains asynchronous reads on each connection and
 * counts the outstanding ones, since its destructor must outwait them.
 */
#include "support/http_server.hpp"

#include <libsoup/soup.h>

#include <memory>
#include <stdexcept>

#include "support/fake_loop.hpp"

// Every test that runs these servers links this file. GLib has no frame
// pointers, so unwind fully on allocation: only then can the suppressions of
// libsoup's own leaks (tests/lsan.supp) see the libsoup frames. Weak, so a
// test file may still give its own.
extern "C" __attribute__((weak)) const char* __asan_default_options() {
  return "fast_unwind_on_malloc=0";
}

namespace zelk::test {
namespace {

std::string bodyOf(SoupServerMessage* message) {
  GBytes* bytes = soup_message_body_flatten(soup_server_message_get_request_body(message));
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  // An empty body can give a null pointer with size 0, and std::string must not be built from
  // null.
  std::string body(data ? data : "", size);
  g_bytes_unref(bytes);
  return body;
}

ServedRequest recordOf(SoupServerMessage* message, const char* path) {
  ServedRequest r;
  r.method = soup_server_message_get_method(message);
  char* uri = g_uri_to_string(soup_server_message_get_uri(message));
  r.uri = uri;
  g_free(uri);
  r.path = path ? path : "";
  SoupMessageHeadersIter iter;
  soup_message_headers_iter_init(&iter, soup_server_message_get_request_headers(message));
  const char *name, *value;
  while (soup_message_headers_iter_next(&iter, &name, &value)) r.headers.add(name, value);
  r.body = bodyOf(message);
  GSocketAddress* remote = soup_server_message_get_remote_address(message);
  if (remote && G_IS_INET_SOCKET_ADDRESS(remote)) {
    r.remotePort = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(remote));
  }
  return r;
}

// Used in both directions of a forward, ignoring case. A copied Content-Length, for one, could
// disagree with the body as it is sent anew.
bool hopByHop(const std::string& name) {
  for (const char* h : {"Host", "Connection", "Proxy-Connection", "Keep-Alive", "Content-Length",
                        "Accept-Encoding"}) {
    if (g_ascii_strcasecmp(name.c_str(), h) == 0) return true;
  }
  return false;
}

}  // namespace

LocalHttpServer::LocalHttpServer() {
  _server = soup_server_new(nullptr, nullptr);
  GError* error = nullptr;
  if (!soup_server_listen_local(_server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
    const std::string text = error->message;
    g_error_free(error);
    throw std::runtime_error("test server: " + text);
  }
  // Port 0 let the system choose, so the real port is read back from the listening URI. The list
  // and its elements belong to the caller.
  GSList* uris = soup_server_get_uris(_server);
  _port = g_uri_get_port(static_cast<GUri*>(uris->data));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  // The null path sends every request to `handle`, which does the exact matching and the 404
  // itself.
  soup_server_add_handler(_server, nullptr, reinterpret_cast<SoupServerCallback>(&handle), this,
                          nullptr);
}

LocalHttpServer::~LocalHttpServer() {
  // Forwards and delayed answers use this object, so they are let go before the server they would
  // answer through.
  _scope.close();
  _timers.clear();
  soup_server_disconnect(_server);
  g_object_unref(_server);
  drainLoop();  // the server lets its sockets go on a later turn
}

std::string LocalHttpServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(_port) + path;
}

void LocalHttpServer::handle(SoupServer*, SoupServerMessage* message, const char* path, void*,
                             void* data) {
  auto* self = static_cast<LocalHttpServer*>(data);
  ServedRequest request = recordOf(message, path);
  // Recorded before any branch, so forwarded, held and unmatched requests show up in requests()
  // too. It is a copy because `request` is still used below.
  self->_requests.push_back(request);
  if (self->_forward) {
    // libsoup sends the response once this callback returns unless the message is paused, and the
    // forward finishes later.
    soup_server_message_pause(message);
    self->_scope.spawn(self->forward(message, std::move(request)));
    return;
  }
  auto it = self->_handlers.find(request.path);
  Reply reply;
  if (it == self->_handlers.end()) {
    reply.status = 404;
    reply.body = "not found";
  } else {
    reply = it->second(request);
  }
  if (reply.hold) {
    // Nothing resumes this message, so the client waits until it gives up or the server
    // disconnects.
    soup_server_message_pause(message);
    return;
  }
  if (reply.delay.count() <= 0) return self->answer(message, reply);
  soup_server_message_pause(message);
  // The timer fires after this callback has returned, so it needs its own reference to the message
  // and its own copy of the reply. With a delay of 500 ms the message stays paused that long, is
  // filled in, resumed, and only then released.
  g_object_ref(message);
  self->_timers.push_back(Scheduler::current().after(reply.delay, [self, message, reply] {
    self->answer(message, reply);
    soup_server_message_unpause(message);
    g_object_unref(message);
  }));
}

void LocalHttpServer::answer(SoupServerMessage* message, const Reply& reply) {
  soup_server_message_set_status(message, static_cast<guint>(reply.status), nullptr);
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
  for (const auto& [name, value] : reply.headers.entries()) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  // The body is never marked complete, so the closing chunk is not sent: with the body "abc" the
  // client gets three bytes and keeps waiting. The bytes are copied because `reply` may be gone
  // when libsoup writes them.
  if (reply.chunkedThenStall) {
    soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
    soup_message_headers_set_content_type(headers, reply.contentType.c_str(), nullptr);
    soup_message_body_append(soup_server_message_get_response_body(message), SOUP_MEMORY_COPY,
                             reply.body.data(), reply.body.size());
    return;
  }
  if (reply.status == 204 || reply.status == 304) return;  // no body, no Content-Type
  soup_server_message_set_response(message, reply.contentType.c_str(), SOUP_MEMORY_COPY,
                                   reply.body.data(), reply.body.size());
}

// `request` is taken by value because the coroutine outlives the callback that started it. Its URI
// has to be absolute, as a client sends it to a proxy. The client made for the first forward
// serves the later ones.
Task<void> LocalHttpServer::forward(SoupServerMessage* message, ServedRequest request) {
  if (!_upstream) _upstream = std::make_unique<HttpClient>(HttpClientOptions{.proxy = "DIRECT"});
  HttpRequest out(request.uri, request.method);
  for (const auto& [name, value] : request.headers.entries()) {
    if (!hopByHop(name)) out.headers.add(name, value);
  }
  if (!request.body.empty()) out.body = request.body;
  Reply reply;
  try {
    HttpResponse response = co_await _upstream->send(std::move(out));
    reply.status = response.status;
    for (const auto& [name, value] : response.headers.entries()) {
      // Content-Type travels in `reply.contentType`, which `answer` sets by itself, so copying it
      // here would give it twice. Transfer-Encoding is dropped because the body has been read
      // whole and is sent afresh.
      if (!hopByHop(name) && g_ascii_strcasecmp(name.c_str(), "Content-Type") != 0 &&
          g_ascii_strcasecmp(name.c_str(), "Transfer-Encoding") != 0) {
        reply.headers.add(name, value);
      }
    }
    reply.contentType = response.headers.get("Content-Type").value_or("text/plain");
    reply.body = std::move(response.body);
  } catch (const std::exception& e) {
    // A failed upstream request becomes a 502 with the error text as its body, so the paused
    // client still gets an answer.
    reply.status = 502;
    reply.body = e.what();
  }
  // The reply must be complete before the message resumes, because resuming lets libsoup send it.
  answer(message, reply);
  soup_server_message_unpause(message);
}

RawTcpServer::RawTcpServer(std::string reply, bool close)
    : _reply(std::move(reply)), _close(close) {
  _cancel = g_cancellable_new();
  GSocketService* service = g_socket_service_new();
  GError* error = nullptr;
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
  GSocketAddress* effective = nullptr;
  const bool ok =
      g_socket_listener_add_address(G_SOCKET_LISTENER(service), address, G_SOCKET_TYPE_STREAM,
                                    G_SOCKET_PROTOCOL_TCP, nullptr, &effective, &error);
  g_object_unref(address);
  g_object_unref(loopback);
  if (!ok) {
    const std::string text = error->message;
    g_error_free(error);
    g_object_unref(service);
    throw std::runtime_error("raw test server: " + text);
  }
  _port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(effective));
  g_object_unref(effective);
  g_signal_connect(service, "incoming", G_CALLBACK(&RawTcpServer::onIncoming), this);
  g_socket_service_start(service);
  _service = service;
}

// A read that already had data may start another while this waits, but the cancelled `_cancel`
// ends that one too, so the count reaches zero. `_cancel` is released only after that, as those
// reads still use it.
RawTcpServer::~RawTcpServer() {
  // Let every read that is still waiting end before the connections go.
  g_cancellable_cancel(G_CANCELLABLE(_cancel));
  while (_pendingReads > 0) g_main_context_iteration(nullptr, TRUE);
  g_object_unref(_cancel);
  // Closing a stream twice does no harm, so connections already closed after their reply can pass
  // through here as well.
  for (void* connection : _held) {
    g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
    g_object_unref(connection);
  }
  g_socket_service_stop(G_SOCKET_SERVICE(_service));
  g_socket_listener_close(G_SOCKET_LISTENER(_service));
  g_object_unref(_service);
  drainLoop();
}

std::string RawTcpServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(_port) + path;
}

namespace {

// One accepted connection: answers each batch of request bytes, so closing
// never resets a connection with unread data, and a held connection serves
// one request after another.
struct RawConnection {
  // `server` is borrowed, while `stream` is a reference given up when the chain of reads ends. The
  // buffer lives here because the read fills it after readNext has returned; only the byte count
  // is used.
  RawTcpServer* server;
  GIOStream* stream;
  char buffer[8192];
};

}  // namespace

void RawTcpServer::readNext(void* connection) {
  auto* c = static_cast<RawConnection*>(connection);
  // Each increment is matched by one decrement in the callback, which the destructor relies on.
  ++_pendingReads;
  g_input_stream_read_async(
      g_io_stream_get_input_stream(c->stream), c->buffer, sizeof c->buffer, G_PRIORITY_DEFAULT,
      G_CANCELLABLE(_cancel),
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // Takes ownership back from the C callback, so the record is freed on each way out except
        // the one that releases it to the next read.
        std::unique_ptr<RawConnection> c(static_cast<RawConnection*>(data));
        RawTcpServer* self = c->server;
        --self->_pendingReads;
        // Zero is the end of the stream and -1 an error or cancellation; both end the chain
        // without a reply.
        const gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, nullptr);
        if (n > 0) {
          if (!self->_reply.empty()) {
            g_output_stream_write_all(g_io_stream_get_output_stream(c->stream), self->_reply.data(),
                                      self->_reply.size(), nullptr, nullptr, nullptr);
          }
          if (self->_close) {
            g_io_stream_close(c->stream, nullptr, nullptr);
          } else {
            // Returns before the unref below, since the next read still needs the stream. Each
            // read draws one reply, so on a held connection a request split over two reads is
            // answered twice.
            return self->readNext(c.release());
          }
        }
        g_object_unref(c->stream);
      },
      c);
}

int RawTcpServer::onIncoming(void*, void* connection, void*, void* data) {
  auto* self = static_cast<RawTcpServer*>(data);
  ++self->_accepted;
  // `_held` and the RawConnection each take a reference, so the connection stays alive until the
  // destructor even after its reads have ended.
  self->_held.push_back(g_object_ref(connection));
  self->readNext(new RawConnection{self, G_IO_STREAM(g_object_ref(connection)), {}});
  return TRUE;
}

}  // namespace zelk::test
