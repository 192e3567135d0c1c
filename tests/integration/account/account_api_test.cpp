/*
 * Drives AccountApi against a local HTTP server and checks both directions: the requests that go
 * out and what each kind of reply turns into. Small coroutines call one API operation with fixed
 * arguments and flatten its result to a string, so one table can cover operations with different
 * return types. The fixture registers a canned reply for a path, runs such a coroutine on the fake
 * loop and turns the expected errors into short text. Time is read from the loop's own clock,
 * which is why limits and overlaps are compared exactly. The language and the key-value store are
 * shared instances, so the fixture sets them before each test and resets them afterwards.
 */
#include "core/features/account/account_api.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/async/combinators.hpp"
#include "core/async/gio.hpp"
#include "core/l10n/l10n.hpp"
#include "core/storage/kv_store.hpp"
#include "core/utils/errors.hpp"
#include "support/fake_loop.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"

namespace zelk {
namespace {

using namespace std::chrono_literals;
using test::Reply;
using test::ServedRequest;

// Each operation once, with fixed arguments, its result written as a line.
Task<std::string> keysOp(AccountApi& api) {
  std::string out;
  for (const AccountKey& k : co_await api.keys("tok")) {
    // Each entry ends with a semicolon, so an empty list gives an empty string and stays distinct
    // from an error word.
    out += std::to_string(k.id) + " " + k.subscriptionUrl + (k.active ? " active" : "") + ";";
  }
  co_return out;
}
Task<std::string> locationsOp(AccountApi& api) {
  std::string out;
  // The display name is printed instead of a raw field: an item with only the country "Germany"
  // gives "de=Germany;", one with only the label "NL 1" gives "nl=NL 1;".
  for (const Location& l : co_await api.locations("tok"))
    out += l.key + "=" + l.displayName() + ";";
  co_return out;
}
Task<std::string> tariffsOp(AccountApi& api) {
  std::string out;
  for (const Tariff& t : co_await api.tariffs()) {
    // Days and currency show the conversions made while reading: 30.5 days and "usd" come out as
    // "30d USD".
    out += t.id + " " + std::to_string(t.days) + "d " + t.currency + ";";
  }
  co_return out;
}
Task<std::string> paymentOp(AccountApi& api) {
  // The first empty argument is the location and the last is the key to extend. Without a key the
  // request is sent with mode "new".
  const PaymentStart start =
      co_await api.createPayment("tok", std::nullopt, PaymentMethod::sbp, "m1", std::nullopt);
  co_return std::to_string(start.orderId) + " " + start.url;
}
Task<std::string> statusOp(AccountApi& api) {
  co_return co_await api.paymentStatus("tok", 12);
}
Task<std::string> promoOp(AccountApi& api) {
  co_return std::to_string(co_await api.redeemPromo("tok", "GIFT", std::nullopt));
}
Task<std::string> changeOp(AccountApi& api) {
  // There is no result to print, so the fixed word only says that the call returned without
  // throwing.
  co_await api.changeLocation("tok", 7, "de");
  co_return "changed";
}
Task<std::string> ticketOp(AccountApi& api) {
  co_return co_await api.webTicket("tok", "/keys");
}
Task<std::string> pollOp(AccountApi& api) {
  const auto result = co_await api.poll("Linux", "linux", "ver");
  // An empty optional means the sign-in is still pending, which is a normal answer and not an
  // error.
  co_return result ? result->token + " " + result->name : "pending";
}
Task<std::string> logoutOp(AccountApi& api) {
  co_await api.logout("tok");
  co_return "done";
}

using Op = Task<std::string> (*)(AccountApi&);

// Lets the requests started before it go out, then destroys the API.
Task<std::string> drop(std::unique_ptr<AccountApi>& api) {
  co_await sleep(1ms);
  // The parameter is a reference to the caller's own pointer, so this destroys the very object
  // that the other task is still waiting on.
  api.reset();
  co_return "dropped";
}

// Pairs a coroutine with the path its request goes to. The two must stay in step with the fixed
// arguments above: order 12 and key 7 appear in both places. A path without a handler is answered
// with 404, so a mismatch shows up as a refusal. Logout has no entry because it reports no
// failure; it has its own test.
struct Operation {
  Op op;
  const char* path;
};
const Operation kKeys{keysOp, "/api/app/keys"};
const Operation kLocations{locationsOp, "/api/app/locations"};
const Operation kTariffs{tariffsOp, "/api/tariffs"};
const Operation kPayment{paymentOp, "/api/app/payments"};
const Operation kStatus{statusOp, "/api/app/payments/12"};
const Operation kPromo{promoOp, "/api/app/promocodes"};
const Operation kChange{changeOp, "/api/app/keys/7/location"};
const Operation kTicket{ticketOp, "/api/app/web-ticket"};
const Operation kPoll{pollOp, "/api/app/auth/poll"};

struct AccountApiTest : test::FakeLoopTest {
  test::TempDir dir;
  test::LocalHttpServer server;
  // Declared after the server because its initializer asks the server for its URL, and members are
  // initialized in declaration order. The explicit proxy setting keeps proxies configured on the
  // machine out of the test.
  AccountApi api{server.url(""), HttpClientOptions{.proxy = "DIRECT"}};

  AccountApiTest() {
    KvStore::setInstance(KvStore::open(dir.file("zelk_store.json"), {}));
    // Pinned because the expected refusal messages are English; otherwise they would depend on the
    // machine's locale.
    L10n::instance().setLanguage(AppLanguage::en);
  }
  // This body runs before the members are destroyed, so the shared store is detached while its
  // temporary directory still exists.
  ~AccountApiTest() override {
    L10n::instance().setLanguage(AppLanguage::system);
    KvStore::setInstance(nullptr);
  }

  // The result line, or what went wrong: "unauthorized", "refused: {message}",
  // "malformed" or the text form of any other error.
  std::string outcome(Op op) {
    // Only these three error types become text. An exception of another type, such as a timeout,
    // leaves the function and reaches the test.
    try {
      return run(op(api));
    } catch (const AccountUnauthorized&) {
      return "unauthorized";
    } catch (const AccountApiError& e) {
      return "refused: " + e.message();
    } catch (const FormatError&) {
      return "malformed";
    }
  }

  // An origin where nothing listens (any more).
  static std::string closedOrigin() {
    // The URL is built while the server still listens. The server is destroyed on return, so the
    // caller gets a well-formed address whose port has just been closed.
    test::LocalHttpServer gone;
    return gone.url("");
  }

  std::string answer(const Operation& operation, int status, std::string body) {
    // Status and body are captured by value because the handler stays registered after this call
    // returns. Repeated calls for one path rely on the newest handler replacing the previous one.
    server.on(operation.path, [status, body](const ServedRequest&) {
      return Reply{.status = status, .contentType = "application/json", .body = body};
    });
    return outcome(operation.op);
  }
};

// For the lists, a missing or null "items", an empty body, a body that is not an object and a body
// with invalid UTF-8 all read as no keys. An "items" of the wrong type is malformed, and one bad
// entry spoils the whole list: the id "2" as a string rejects the valid first key too. Fractional
// numbers are cut, so id 2.7 becomes 2, and only a JSON true makes a key active, not the string
// "true".
TEST_F(AccountApiTest, Answers) {
  struct Case {
    const Operation& operation;
    int status;
    const char* body;
    const char* expected;
  };
  // A refusal carries the server's message if it is usable text; a list is joined by line feeds,
  // so ["Expired","Used up",3] gives three lines. Otherwise the fixed text with the status is
  // used. Some operations differ: tariffs and poll treat 401 as an ordinary refusal, web ticket
  // ignores the server's message, and payment status turns a 500 into "unknown". A poll name falls
  // back from name to "@username" to "ID" with the id.
  const Case cases[] = {
      {kKeys, 200,
       R"({"items":[{"id":1,"subscriptionUrl":"https://s/1","active":true},
                    {"id":2.7,"subscriptionUrl":"https://s/2","active":"true"}]})",
       "1 https://s/1 active;2 https://s/2;"},
      {kKeys, 200, R"({"items":null})", ""},
      {kKeys, 200, R"({})", ""},
      {kKeys, 200, "", ""},
      {kKeys, 200, R"([{"id":1,"subscriptionUrl":"u"}])", ""},
      {kKeys, 200, "{\"items\":[{\"id\":1,\"subscriptionUrl\":\"\xff\"}]}", ""},
      {kKeys, 200, R"({"items":5})", "malformed"},
      {kKeys, 200, R"({"items":[1]})", "malformed"},
      {kKeys, 200, R"({"items":[{"id":1,"subscriptionUrl":"a"},{"id":"2","subscriptionUrl":"b"}]})",
       "malformed"},
      {kKeys, 401, "", "unauthorized"},
      {kKeys, 500, R"({"message":"down"})", "refused: Couldn't load keys (500)"},
      {kLocations, 200,
       R"({"items":[{"key":"de","country":"Germany"},{"key":"nl","label":"NL 1"}]})",
       "de=Germany;nl=NL 1;"},
      {kLocations, 200, R"({"items":[{"label":"no key"}]})", "malformed"},
      {kLocations, 401, "", "unauthorized"},
      {kTariffs, 200, R"({"items":[{"id":"m1","days":30.5,"currency":"usd"}]})", "m1 30d USD;"},
      {kTariffs, 401, "", "refused: Couldn't load plans (401)"},
      {kPayment, 200, R"({"orderId":12.9,"url":"https://pay/12"})", "12 https://pay/12"},
      {kPayment, 200, R"({"url":"https://pay/12"})", "malformed"},
      {kPayment, 200, R"({"orderId":12,"message":"No checkout"})", "refused: No checkout"},
      {kPayment, 400, R"({"message":"Plan unavailable","url":"https://pay"})",
       "refused: Plan unavailable"},
      {kPayment, 400, R"({"message":["a"]})", "refused: Couldn't create payment (400)"},
      {kPayment, 401, R"({"message":"x"})", "unauthorized"},
      {kStatus, 200, R"({"status":"paid"})", "paid"},
      {kStatus, 200, R"({"status":null})", "unknown"},
      {kStatus, 200, "oops", "unknown"},
      {kStatus, 500, R"({"status":"paid"})", "unknown"},
      {kStatus, 200, R"({"status":1})", "malformed"},
      {kStatus, 401, "", "unauthorized"},
      {kPromo, 200, R"({"keyId":7.5})", "7"},
      {kPromo, 200, R"({"keyId":"7"})", "refused: Promo code wasn't applied (200)"},
      {kPromo, 400, R"({"message":"Expired"})", "refused: Expired"},
      {kPromo, 400, R"({"message":["Expired","Used up",3]})", "refused: Expired\nUsed up\n3"},
      {kPromo, 400, R"({"message":[]})", "refused: Promo code wasn't applied (400)"},
      {kPromo, 400, R"({"message":{"text":"x"}})", "refused: Promo code wasn't applied (400)"},
      {kPromo, 401, "", "unauthorized"},
      {kChange, 200, "", "changed"},
      {kChange, 409, R"({"message":["Not switchable"]})", "refused: Not switchable"},
      {kChange, 500, "", "refused: Couldn't change the country (500)"},
      {kChange, 401, "", "unauthorized"},
      {kTicket, 200, R"({"url":"https://console/t/abc"})", "https://console/t/abc"},
      {kTicket, 200, R"({"url":5})", "refused: Couldn't get the account link (200)"},
      {kTicket, 403, R"({"message":"Forbidden","url":"https://x"})",
       "refused: Couldn't get the account link (403)"},
      {kTicket, 401, "", "unauthorized"},
      {kPoll, 200, R"({"pending":true})", "pending"},
      {kPoll, 200, R"({"pending":"true","token":"t","user":{"name":"Ann","username":"ann"}})",
       "t Ann"},
      {kPoll, 200, R"({"token":"t","user":{"name":5,"username":"ann","id":1}})", "t @ann"},
      {kPoll, 200, R"({"token":"t","user":{"id":42}})", "t ID 42"},
      {kPoll, 200, R"({"token":"t","user":{"id":"u-42"}})", "t ID u-42"},
      {kPoll, 200, R"({"token":"t","user":"Ann"})", "t ID null"},
      {kPoll, 200, R"({"user":{"name":"Ann"}})", "malformed"},
      {kPoll, 200, R"({"token":5,"user":{"name":"Ann"}})", "malformed"},
      {kPoll, 401, R"({"pending":true})", "refused: Sign-in failed (401)"},
      {kPoll, 403, R"({"message":"Denied"})", "refused: Denied"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(answer(c.operation, c.status, c.body), c.expected)
        << c.operation.path << " " << c.status << " " << c.body;
  }
}

// The HTML body offers no message to quote, so each operation must fall back to its own text.
// Payment status is left out because it answers a server error with "unknown" instead of a
// refusal.
TEST_F(AccountApiTest, FixedMessagesInBothLanguages) {
  struct Case {
    const Operation& operation;
    const char* en;
    const char* ru;
  };
  const Case cases[] = {
      {kKeys, "Couldn't load keys (503)", "Ключи не загрузились (503)"},
      {kLocations, "Couldn't load locations (503)", "Локации не загрузились (503)"},
      {kTariffs, "Couldn't load plans (503)", "Тарифы не загрузились (503)"},
      {kPayment, "Couldn't create payment (503)", "Оплата не создалась (503)"},
      {kPromo, "Promo code wasn't applied (503)", "Промокод не применился (503)"},
      {kChange, "Couldn't change the country (503)", "Страна не сменилась (503)"},
      {kTicket, "Couldn't get the account link (503)", "Ссылка в кабинет не получена (503)"},
      {kPoll, "Sign-in failed (503)", "Вход не удался (503)"},
  };
  for (const auto language : {AppLanguage::en, AppLanguage::ru}) {
    // The API object was built before this switch, so the test also shows that the message
    // language is chosen when the error is made, not when the object is constructed.
    L10n::instance().setLanguage(language);
    for (const auto& c : cases) {
      const std::string expected = language == AppLanguage::en ? c.en : c.ru;
      EXPECT_EQ(answer(c.operation, 503, "<html>busy</html>"), "refused: " + expected);
    }
  }
}

TEST_F(AccountApiTest, Requests) {
  // One body carries the fields that the single-result operations need, so none of them fails as
  // malformed. The list operations find no "items" in it and return empty lists.
  const Reply ok{
      .contentType = "application/json",
      .body = R"({"orderId":1,"url":"https://u","keyId":1,"status":"paid","token":"t"})"};
  for (const char* path :
       {"/api/app/keys", "/api/app/locations", "/api/tariffs", "/api/app/payments",
        "/api/app/payments/12", "/api/app/promocodes", "/api/app/keys/7/location",
        "/api/app/web-ticket", "/api/app/logout", "/api/app/auth/poll",
        "/api/app/payments/9007199254740993", "/api/app/keys/0/location"}) {
    server.on(path, [ok](const ServedRequest&) { return ok; });
  }
  // The order of these calls is part of the test, because the recorded requests are compared with
  // the expected lines one by one.
  run(api.keys("tok-1"));
  run(api.locations("tok-1"));
  run(api.tariffs());
  run(api.createPayment("tok-1", std::nullopt, PaymentMethod::sbp, "m1", std::nullopt));
  // With key 7 given, the mode becomes "extend" and both keyId and location enter the body; the
  // call before it leaves those two fields out entirely.
  run(api.createPayment("tok-1", std::string("de"), PaymentMethod::card, "y1", 7));
  run(api.paymentStatus("tok-1", 12));
  // This id is 2^53 + 1, which a double cannot hold. A detour through floating point would ask for
  // order 9007199254740992 instead.
  run(api.paymentStatus("tok-1", 9007199254740993));
  run(api.redeemPromo("tok-1", "GIFT 2025", std::nullopt));
  run(api.redeemPromo("tok-1", "ПОДАРОК", std::string("nl")));
  run(api.changeLocation("tok-1", 7, "de"));
  // Key id 0 must be sent like any other id and not be taken for a missing one.
  run(api.changeLocation("tok-1", 0, "nl"));
  run(api.webTicket("tok-1", "/keys"));
  run(api.logout("tok-1"));
  run(api.poll("Linux", "linux", "verifier-1"));

  std::vector<std::string> sent;
  for (const ServedRequest& r : server.requests()) {
    std::string line = r.method + " " + r.path;
    // Headers are added only when present, so an expected line without brackets also asserts that
    // no token was sent, as for tariffs and poll.
    if (auto auth = r.headers.get("Authorization")) line += " [" + *auth + "]";
    if (auto type = r.headers.get("Content-Type")) line += " (" + *type + ")";
    if (!r.body.empty()) line += " " + r.body;
    sent.push_back(line);
    EXPECT_FALSE(r.headers.contains("User-Agent")) << line;
  }
  const std::vector<std::string> expected = {
      "GET /api/app/keys [Bearer tok-1]",
      "GET /api/app/locations [Bearer tok-1]",
      "GET /api/tariffs",
      R"(POST /api/app/payments [Bearer tok-1] (application/json) {"planId":"m1","mode":"new","method":44})",
      R"(POST /api/app/payments [Bearer tok-1] (application/json) {"planId":"y1","mode":"extend","keyId":7,"location":"de","method":36})",
      "GET /api/app/payments/12 [Bearer tok-1]",
      "GET /api/app/payments/9007199254740993 [Bearer tok-1]",
      R"(POST /api/app/promocodes [Bearer tok-1] (application/json) {"code":"GIFT 2025"})",
      R"(POST /api/app/promocodes [Bearer tok-1] (application/json) {"code":"ПОДАРОК","location":"nl"})",
      R"(POST /api/app/keys/7/location [Bearer tok-1] (application/json) {"location":"de"})",
      R"(POST /api/app/keys/0/location [Bearer tok-1] (application/json) {"location":"nl"})",
      R"(POST /api/app/web-ticket [Bearer tok-1] (application/json) {"path":"/keys"})",
      "POST /api/app/logout [Bearer tok-1]",
      R"(POST /api/app/auth/poll (application/json) {"verifier":"verifier-1","deviceName":"Linux","platform":"linux"})",
  };
  // Comparing whole lists also catches a repeated, missing or additional request.
  EXPECT_EQ(sent, expected);
}

TEST_F(AccountApiTest, AnOriginWithATrailingSlashGivesTheSamePaths) {
  AccountApi slashed(server.url("/"), HttpClientOptions{.proxy = "DIRECT"});
  // No handler is registered, so the server answers 404. That is enough here, since only the
  // requested path matters, and a doubled slash would show in it.
  EXPECT_EQ(failure(slashed.tariffs()), "Couldn't load plans (404)");
  EXPECT_EQ(server.requests().at(0).path, "/api/tariffs");
}

TEST_F(AccountApiTest, EveryRequestHasFifteenSecondsAndTheTimeoutPassesThrough) {
  for (const Operation* operation :
       {&kKeys, &kLocations, &kTariffs, &kPayment, &kStatus, &kPromo, &kChange, &kTicket, &kPoll}) {
    // The server accepts the request but holds back its reply, so only the client's own limit can
    // end the call.
    server.on(operation->path, [](const ServedRequest&) { return Reply{.hold = true}; });
    const auto started = fake().elapsed();
    EXPECT_THROW(run(operation->op(api)), TimeoutError) << operation->path;
    // The clock keeps running across the loop, so each operation is measured from its own start.
    EXPECT_EQ(fake().elapsed() - started, 15s) << operation->path;
  }
  // A head that comes at once does not restart the clock for a stalled body.
  server.on(kKeys.path, [](const ServedRequest&) {
    return Reply{
        .contentType = "application/json", .body = "{\"items\":[", .chunkedThenStall = true};
  });
  const auto started = fake().elapsed();
  EXPECT_EQ(failure(api.keys("tok")), "TimeoutException after 15 s");
  EXPECT_EQ(fake().elapsed() - started, 15s);
}

TEST_F(AccountApiTest, NetworkErrorsPassThrough) {
  AccountApi unreachable(closedOrigin(), HttpClientOptions{.proxy = "DIRECT"});
  // The network error must arrive with its own type, not wrapped as an account error, so that
  // callers can tell an unreachable server from a refusal.
  EXPECT_THROW(run(unreachable.keys("tok")), IoError);
  EXPECT_THROW(run(unreachable.poll("Linux", "linux", "v")), IoError);
}

TEST_F(AccountApiTest, LogoutSwallowsEverything) {
  AccountApi unreachable(closedOrigin(), HttpClientOptions{.proxy = "DIRECT"});
  EXPECT_EQ(run(logoutOp(unreachable)), "done");

  // Other calls that send a token report 401 as unauthorized; logout must finish normally even
  // then.
  server.on("/api/app/logout", [](const ServedRequest&) { return Reply{.status = 401}; });
  EXPECT_EQ(run(logoutOp(api)), "done");
  server.on("/api/app/logout", [](const ServedRequest&) { return Reply{.status = 500}; });
  EXPECT_EQ(run(logoutOp(api)), "done");

  server.on("/api/app/logout", [](const ServedRequest&) { return Reply{.hold = true}; });
  const auto started = fake().elapsed();
  EXPECT_EQ(run(logoutOp(api)), "done");
  // Swallowing the timeout does not shorten it: a caller of logout can wait the full fifteen
  // seconds.
  EXPECT_EQ(fake().elapsed() - started, 15s);
}

TEST_F(AccountApiTest, RequestsMayOverlapAndOutliveTheApi) {
  server.on(kKeys.path, [](const ServedRequest&) {
    return Reply{.contentType = "application/json",
                 .body = R"({"items":[{"id":1,"subscriptionUrl":"u"}]})",
                 .delay = 2s};
  });
  server.on(kTariffs.path, [](const ServedRequest&) {
    return Reply{
        .contentType = "application/json", .body = R"({"items":[{"id":"m"}]})", .delay = 1s};
  });
  std::vector<Task<std::string>> both;
  both.push_back(keysOp(api));
  both.push_back(tariffsOp(api));
  // Results keep the order of the tasks, not of their completion: tariffs answer after 1 s but
  // come second. A tariff with only an id reads as 0 days and RUB.
  EXPECT_EQ(run(whenAll(std::move(both))), (std::vector<std::string>{"1 u;", "m 0d RUB;"}));
  // The slower reply sets the total of 2 s; run in sequence, the two would take 3 s.
  EXPECT_EQ(fake().elapsed(), 2s) << "side by side, not one after the other";

  // Dropping the API aborts what it still waits for, with an error rather than
  // a hang or a late use of the gone object.
  server.on(kKeys.path, [](const ServedRequest&) { return Reply{.hold = true}; });
  // A separate instance is used so that destroying it leaves the fixture's own API intact.
  auto doomed = std::make_unique<AccountApi>(server.url(""), HttpClientOptions{.proxy = "DIRECT"});
  std::vector<Task<std::string>> racing;
  racing.push_back(keysOp(*doomed));
  racing.push_back(drop(doomed));
  EXPECT_THROW(run(whenAll(std::move(racing))), IoError);
  // The first half of the test took 2 s and the drop waited 1 ms. Anything longer would mean the
  // pending request had waited for its timeout.
  EXPECT_EQ(fake().elapsed(), 2s + 1ms) << "no time limit was needed";
}

}  // namespace
}  // namespace zelk
