// The HTTP client against servers on 127.0.0.1, with time in virtual time.
#include "core/net/http_client.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/async/combinators.hpp"
#include "core/utils/errors.hpp"
#include "support/fake_loop.hpp"
#include "support/http_server.hpp"

using namespace std::chrono_literals;


namespace zelk {
namespace {

// Each test gets a server and client of its own, so request lists start empty. The client is
// declared last and therefore goes before the server it talks to.
class HttpClientTest : public test::FakeLoopTest {
 public:
  test::LocalHttpServer server;
  HttpClient client{HttpClientOptions{.proxy = "DIRECT"}};
};

TEST_F(HttpClientTest, GetSendsHeadersInOrderAndReadsTheAnswer) {
  server.on("/sub", [](const test::ServedRequest&) {
    return test::Reply{.status = 200,
                       .headers = {{"Profile-Title", "A"}, {"X-Mixed", "1"}, {"x-mixed", "2"}},
                       .body = "vless://x"};
  });
  HttpResponse r = run(client.get(
      server.url("/sub"),
      {{"User-Agent", "DovoVUR/1.5.1 (linux)"}, {"x-hwid", "abc"}, {"x-device-os", "Linux"}}, 15s));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "vless://x");
  EXPECT_EQ(r.headers.get("profile-title"), "A");
  // Field names match without regard to case, and the values of a repeated field are joined in the
  // order they came.
  EXPECT_EQ(r.headers.get("X-MIXED"), "1, 2");
  EXPECT_FALSE(r.headers.get("absent").has_value());
  // libsoup writes the fields it knows (User-Agent, Host, ...) first; ours
  // keep their relative order.
  std::vector<std::string> sent;
  // Skips the fields libsoup adds by itself, such as Host, so that only the order of ours is
  // compared.
  for (const auto& [name, value] : server.requests().at(0).headers.entries()) {
    if (name == "User-Agent" || name.rfind("x-", 0) == 0) sent.push_back(name);
  }
  EXPECT_EQ(sent, (std::vector<std::string>{"User-Agent", "x-hwid", "x-device-os"}));

  HttpResponse missing = run(client.get(server.url("/nothing")));
  EXPECT_EQ(missing.status, 404);  // a status is an answer, not an error
}

TEST_F(HttpClientTest, PostJsonCarriesBodyAndContentType) {
  server.on("/api", [](const test::ServedRequest& r) {
    // Echoes the body, so one comparison covers both the way out and the way back.
    return test::Reply{.status = 201, .body = r.body};
  });
  HttpResponse r = run(
      client.postJson(server.url("/api"), R"({"planId":"p"})", {{"Authorization", "Bearer t"}}));
  EXPECT_EQ(r.status, 201);
  EXPECT_EQ(r.body, R"({"planId":"p"})");
  const auto& seen = server.requests().at(0);
  EXPECT_EQ(seen.method, "POST");
  // The caller passed only Authorization, so the content type comes from postJson.
  EXPECT_EQ(seen.headers.get("content-type"), "application/json");
  EXPECT_EQ(seen.headers.get("authorization"), "Bearer t");
}

// Three time-outs run one after another on the same virtual clock, which is why the elapsed times
// add up.
TEST_F(HttpClientTest, TimeOutsEndAServerThatNeverAnswersOrStalls) {
  fake().setIoGrace(20ms);
  server.on("/hold", [](const test::ServedRequest&) { return test::Reply{.hold = true}; });
  server.on("/stall", [](const test::ServedRequest&) {
    return test::Reply{.body = "part", .chunkedThenStall = true};
  });
  EXPECT_EQ(failure(client.get(server.url("/hold"), {}, 15s)), "TimeoutException after 15 s");
  EXPECT_EQ(fake().elapsed(), 15s);

  HttpRequest opening(server.url("/hold"));
  // Limits the wait for the head of the answer. "/hold" never sends one, so this limit fires
  // without a total one being set.
  opening.openTimeout = 10s;
  EXPECT_EQ(failure(client.send(std::move(opening))), "TimeoutException after 10 s");

  // The head arrives at once, the body never ends: only the total limit ends it.
  HttpRequest whole(server.url("/stall"));
  whole.openTimeout = 10s;
  whole.timeout = 15s;
  EXPECT_EQ(failure(client.send(std::move(whole))), "TimeoutException after 15 s");
  // The sum of the three waits: 15 + 10 + 15. Had the open limit ended the stalled request, it
  // would be 35.
  EXPECT_EQ(fake().elapsed(), 40s);
}

TEST_F(HttpClientTest, StreamedBodyHasAPerChunkTimeOut) {
  server.on("/stall", [](const test::ServedRequest&) {
    return test::Reply{.body = "first", .chunkedThenStall = true};
  });
  server.on("/file", [](const test::ServedRequest&) {
    return test::Reply{.body = std::string(300000, 'z')};
  });
  // The lambda captures nothing, since a coroutine does not keep its lambda's captures alive. The
  // URL is taken by value and lives in the coroutine; the client is a reference and must outlive
  // the task.
  auto download = [](HttpClient& c, std::string url) -> Task<std::string> {
    HttpRequest request(std::move(url));
    request.openTimeout = 30s;
    HttpBodyStream body = co_await c.open(std::move(request));
    EXPECT_EQ(body.status, 200);
    std::string all;
    for (;;) {
      // The limit starts afresh with each read, so a long download may take more than 30 s in
      // total as long as pieces keep coming. An empty piece marks the end of the body.
      std::string piece = co_await body.read(30s);
      if (piece.empty()) break;
      all += piece;
    }
    co_return all;
  };
  EXPECT_EQ(run(download(client, server.url("/file"))).size(), 300000u);
  fake().setIoGrace(20ms);  // the stalled body is stuck for good
  // "first" does arrive; it is a later read, the one waiting for more, that runs into the 30 s.
  EXPECT_EQ(failure(download(client, server.url("/stall"))), "TimeoutException after 30 s");
}

TEST_F(HttpClientTest, BrokenAnswersEndInErrors) {
  // Promises 100 bytes but delivers 3, so the body is cut short after a valid head.
  test::RawTcpServer midBody("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc");
  server.on("/loop", [](const test::ServedRequest& r) {
    // Redirects to its own path, so following it would never end without a limit on the number of
    // hops.
    return test::Reply{.status = 302, .headers = {{"Location", r.path}}};
  });
  server.on("/moved", [](const test::ServedRequest&) {
    // A relative Location, which the client has to resolve against the URL it asked for.
    return test::Reply{.status = 301, .headers = {{"Location", "/target"}}};
  });
  server.on("/target", [](const test::ServedRequest&) { return test::Reply{.body = "here"}; });

  EXPECT_NE(failure(client.get(midBody.url("/"), {}, 15s)), "");
  EXPECT_EQ(fake().elapsed(), 0s);  // an error, not the time-out
  EXPECT_EQ(failure(client.get(server.url("/loop"), {}, 15s)), "HttpException: Too many redirects");
  EXPECT_EQ(run(client.get(server.url("/moved"))).body, "here");
  EXPECT_EQ(failure(client.get("not a url")), "FormatException: Invalid URL");

  // Nothing listens on a port of a closed server.
  int closedPort = 0;
  {
    // The server lives only for this block. Its port was really assigned by the system, and after
    // the block connections to it are refused.
    test::RawTcpServer gone;
    closedPort = gone.port();
  }
  try {
    run(client.get("http://127.0.0.1:" + std::to_string(closedPort) + "/"));
    // Reached only if the request succeeds. An exception other than IoError is not caught here and
    // fails the test too.
    FAIL();
  } catch (const IoError& e) {
    EXPECT_EQ(e.code(), G_IO_ERROR_CONNECTION_REFUSED);
  }
}

TEST_F(HttpClientTest, TextFollowsTheCharsetAndRepairsBadUtf8) {
  server.on("/bad", [](const test::ServedRequest&) {
    return test::Reply{.contentType = "text/plain", .body = "ok\xff\xfe!"};
  });
  server.on("/latin", [](const test::ServedRequest&) {
    return test::Reply{.contentType = "text/plain; charset=ISO-8859-1", .body = "caf\xe9"};
  });
  // Neither 0xFF nor 0xFE can occur in UTF-8, so each becomes one replacement character and the
  // valid text around them stays.
  EXPECT_EQ(run(client.get(server.url("/bad"))).text(), "ok\uFFFD\uFFFD!");
  // Here the header names the charset, so the single byte 0xE9 is read as Latin-1 and comes out as
  // é rather than as a replacement character.
  EXPECT_EQ(run(client.get(server.url("/latin"))).text(), "caf\u00e9");
}

TEST_F(HttpClientTest, ProxyClientSendsThroughTheProxyAndReusesItsConnection) {
  test::LocalHttpServer proxy;
  proxy.forwardAll();
  server.on("/generate_204", [](const test::ServedRequest&) { return test::Reply{.status = 204}; });
  server.on("/page", [](const test::ServedRequest&) { return test::Reply{.body = "page"}; });
  // The option uses the proxy auto-config notation: "DIRECT", or "PROXY" with host and port.
  HttpClient viaProxy(HttpClientOptions{.proxy = "PROXY 127.0.0.1:" + std::to_string(proxy.port()),
                                        .ioTimeout = 10s,
                                        .idleTimeout = 15s});
  EXPECT_EQ(run(viaProxy.get(server.url("/generate_204"), {}, 20s)).status, 204);
  EXPECT_EQ(run(viaProxy.get(server.url("/page"), {}, 20s)).body, "page");
  EXPECT_EQ(run(viaProxy.get(server.url("/page"), {}, 20s)).body, "page");
  ASSERT_EQ(proxy.requests().size(), 3u);
  // A proxy is sent the full URL and not just the path, so seeing it here shows that the client
  // spoke to it as a proxy.
  EXPECT_EQ(proxy.requests()[0].uri, server.url("/generate_204"));
  EXPECT_EQ(proxy.requests()[1].uri, server.url("/page"));
  // libsoup drops a connection after a 204 that carries no Content-Length (as
  // SoupServer sends it); after a sized answer the next request reuses it.
  EXPECT_EQ(proxy.requests()[1].remotePort, proxy.requests()[2].remotePort);
  // All three requests went on to the real server, so the second "/page" was not answered from a
  // cache.
  EXPECT_EQ(server.requests().size(), 3u);
}

TEST_F(HttpClientTest, DirectClientIgnoresTheProxyEnvironment) {
  server.on("/metrics", [](const test::ServedRequest&) { return test::Reply{.body = "{}"}; });
  // Set before the client is made, so the client could pick it up at any point; a request sent
  // through that address would not reach the server.
  setenv("http_proxy", "http://127.0.0.1:9", 1);
  HttpClient direct(HttpClientOptions{.proxy = "DIRECT"});
  const int status = run(direct.get(server.url("/metrics"))).status;
  // The environment belongs to the whole process, so the variable is removed before the result is
  // checked and later tests do not see it.
  unsetenv("http_proxy");
  EXPECT_EQ(status, 200);
}

TEST_F(HttpClientTest, CancellingAndDroppingTheClientEndRequestsInFlight) {
  fake().setIoGrace(20ms);
  server.on("/hold", [](const test::ServedRequest&) { return test::Reply{.hold = true}; });
  GCancellable* cancel = g_cancellable_new();
  // Fires after 1 s of virtual time, while the request is waiting for an answer that never comes.
  // The request has no time-out set here, so the cancellation is what should end it.
  Timer later = Scheduler::current().after(1s, [cancel] { g_cancellable_cancel(cancel); });
  try {
    HttpRequest request(server.url("/hold"));
    request.cancellable = cancel;
    run(client.send(std::move(request)));
    FAIL();
  } catch (const IoError& e) {
    EXPECT_TRUE(e.cancelled());
  }
  g_object_unref(cancel);

  auto dropped = std::make_unique<HttpClient>(HttpClientOptions{.proxy = "DIRECT"});
  // Destroys the client while its request is in flight. The waiting task must then end with an
  // error instead of hanging.
  Timer drop = Scheduler::current().after(1s, [&] { dropped.reset(); });
  EXPECT_NE(failure(dropped->get(server.url("/hold"))), "");
  // One second for the cancelled request and one for the dropped client: both ended the moment
  // their timer fired.
  EXPECT_EQ(fake().elapsed(), 2s);
}

}  // namespace
}  // namespace zelk
