/*
 * Drives the account controller through sign-in, synchronisation, sign-out and the link to the web
 * console, with a local HTTP server as the backend and a fake clock. A sign-in opens a page, polls
 * until a token arrives, stores it and then turns the account's active keys into subscriptions of
 * the AppState. The server's handlers read the fixture's fields at request time, so a test scripts
 * the backend by assigning them before or between calls. The key-value store, the language and the
 * log are shared by the whole process; the fixture sets them up and its destructor searches the
 * log for secrets.
 */
#include "core/controllers/account_controller.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "core/async/task_scope.hpp"
#include "core/l10n/l10n.hpp"
#include "core/net/http_client.hpp"
#include "core/state/app_state.hpp"
#include "core/storage/kv_store.hpp"
#include "core/storage/secure_store.hpp"
#include "core/utils/errors.hpp"
#include "core/utils/logger.hpp"
#include "core/utils/platform_error.hpp"
#include "support/fake_loop.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"

namespace zelk {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using test::Reply;
using test::ServedRequest;
using Answer = std::optional<std::string>;

Reply json(int status, const std::string& body) {
  return Reply{.status = status, .contentType = "application/json", .body = body};
}
// The poll's answer while the user has not confirmed in the browser; the controller waits and asks
// again.
Reply pending() {
  return json(200, R"({"pending":true})");
}
// Both arguments are pasted into the JSON as they are: user has to be a JSON value, and token must
// need no escaping.
Reply signedIn(const std::string& token, const std::string& user = R"({"name":"Anna"})") {
  return json(200, R"({"token":")" + token + R"(","user":)" + user + "}");
}

// The browser and the window, as the UI's plug-ins would serve them.
struct Desktop {
  std::vector<std::string> opened;
  std::vector<bool> answers;  // per open, in order; true beyond the list
  // While set, open() throws it after noting the address, so opened counts failed attempts as
  // well.
  std::exception_ptr failure;
  int fronted = 0;

  Task<bool> open(std::string url) {
    opened.push_back(url);
    if (failure) std::rethrow_exception(failure);
    const size_t i = opened.size() - 1;
    co_return i >= answers.size() || answers[i];
  }
  // The hooks keep a pointer to this Desktop, so it has to outlive the controller that receives
  // them.
  AccountDesktop hooks() {
    return {[this](std::string url) { return open(std::move(url)); }, [this] { ++fronted; }};
  }
};

// Lets a scope run a task that has a result. The outer optional stays empty until the task ends,
// which tells a login still running from one that ended without an answer. The variable behind out
// must outlive the task.
Task<void> into(Task<Answer> task, std::optional<Answer>& out) {
  out = co_await std::move(task);
}
// Catches the error so that it does not leave the spawned task. The text stays empty while the
// task runs and becomes "done" on success.
Task<void> failureInto(Task<void> task, std::string& out) {
  try {
    co_await std::move(task);
    out = "done";
  } catch (...) {
    out = textForm(std::current_exception());
  }
}

// The order of the members matters: state and controller use the server, client, store and
// desktop, so they are declared after them and destroyed before them.
struct AccountControllerTest : test::FakeLoopTest {
  test::TempDir dir;
  test::LocalHttpServer server;
  HttpClient client{HttpClientOptions{.proxy = "DIRECT"}};
  MemorySecureStore store;
  Desktop desktop;
  std::unique_ptr<AppState> state;
  std::unique_ptr<AccountController> controller;

  // The backend.
  std::vector<Json> accountKeys;
  std::optional<Reply> keysReply;  // instead of the keys above
  std::deque<Reply> polls;         // then "pending" for ever
  // One entry per poll, in order of arrival. Tests count polls with it, and the destructor looks
  // for each of these values in the log.
  std::vector<std::string> verifiers;
  Reply ticket = json(200, R"({"url":"https://console.test/t/abc"})");
  Reply locationChange = json(200, "{}");
  std::map<std::string, std::chrono::milliseconds> subscriptionDelay;

  AccountControllerTest() {
    // The trailing slash is deliberate input: the addresses the tests expect have a single slash
    // between origin and path.
    setenv("ZELK_CONSOLE_ORIGIN", "https://console.test/", 1);
    // The process-wide store and language are in place before the state and the controller are
    // built below.
    KvStore::setInstance(KvStore::open(dir.file("zelk_store.json"), {}));
    L10n::instance().setLanguage(AppLanguage::en);
    vpnLogBuffer().clear();
    server.on("/api/app/auth/poll", [this](const ServedRequest& request) {
      // Puts the poll on the timeline with its fake time, which is how the tests check the spacing
      // of requests.
      mark("poll");
      verifiers.push_back(Json::parse(request.body).at("verifier").get<std::string>());
      if (polls.empty()) return pending();
      Reply reply = polls.front();
      polls.pop_front();
      return reply;
    });
    server.on("/api/app/keys", [this](const ServedRequest&) {
      if (keysReply) return *keysReply;
      return json(200, Json{{"items", accountKeys}}.dump());
    });
    server.on("/api/app/web-ticket", [this](const ServedRequest&) { return ticket; });
    server.on("/api/app/keys/7/location", [this](const ServedRequest&) { return locationChange; });
    // There is no d in this list, so a key that points to /sub/d fails to import with 404.
    for (const char* name : {"a", "b", "c", "x", "own"}) {
      server.on(std::string("/sub/") + name,
                [this, name = std::string(name)](const ServedRequest&) {
                  Reply reply{.body = "vless://b831381d-6324-4d53-ad4f-8cda48b30811@" + name +
                                      ".example:443?security=tls#" + name};
                  // Indexing the map adds a zero delay for a name that no test has slowed down.
                  reply.delay = subscriptionDelay[name];
                  return reply;
                });
    }
    state = std::make_unique<AppState>();
    // The state gets a plain pointer; client stays the fixture's.
    state->setHttpClient(&client);
    controller = makeController(server.url(""));
  }
  // The log is searched first, so that this holds for every test of the fixture, including those
  // about failures.
  ~AccountControllerTest() override {
    // Whatever happened, the secrets of the sign-in never reach the log.
    for (const VpnLogEntry& entry : vpnLogBuffer()) {
      for (const std::string& secret : {std::string("tok-"), std::string("/t/abc")}) {
        EXPECT_EQ(entry.message.find(secret), std::string::npos) << entry.message;
      }
      for (const std::string& verifier : verifiers) {
        EXPECT_EQ(entry.message.find(verifier), std::string::npos) << entry.message;
      }
    }
    // The controller was given a reference to the state, so it goes first. The loop is drained
    // before the store is taken away, so that leftover work does not run without one.
    controller.reset();
    state.reset();
    test::drainLoop();
    L10n::instance().setLanguage(AppLanguage::system);
    KvStore::setInstance(nullptr);
    unsetenv("ZELK_CONSOLE_ORIGIN");
  }

  // Also used by tests to replace the controller, as a restart of the app would: the new one
  // shares the state and both stores but begins with nothing loaded.
  std::unique_ptr<AccountController> makeController(const std::string& origin) {
    return std::make_unique<AccountController>(
        *state, store, desktop.hooks(),
        std::make_unique<AccountApi>(origin, HttpClientOptions{.proxy = "DIRECT"}));
  }
  std::string sub(const std::string& name) const { return server.url("/sub/" + name); }
  // The id is computed from the address alone, so a test can name a subscription before it has
  // been imported.
  std::string idOf(const std::string& name) const { return Subscription::idForUrl(sub(name)); }
  Json key(int64_t id, const std::string& name, bool active) const {
    return Json{{"id", id}, {"subscriptionUrl", sub(name)}, {"active", active}};
  }
  std::vector<ServedRequest> requestsTo(const std::string& path) const {
    std::vector<ServedRequest> out;
    for (const ServedRequest& r : server.requests()) {
      if (r.path == path) out.push_back(r);
    }
    return out;
  }
  std::set<std::string> subscriptionIds() const {
    std::set<std::string> ids;
    for (const Subscription& s : state->subscriptions()) ids.insert(s.id);
    return ids;
  }
  // The account's lines of the VPN log.
  std::vector<std::string> log() const {
    // The prefix is Russian even in tests that run in English, since these log lines do not follow
    // the app's language.
    std::vector<std::string> lines;
    for (const VpnLogEntry& entry : vpnLogBuffer()) {
      if (entry.message.find("Аккаунт: ") != std::string::npos) lines.push_back(entry.message);
    }
    return lines;
  }
  std::optional<std::string> stored(const char* key) const {
    return KvStore::instance().getString(key);
  }
  // Signing in also synchronises, so the count of key requests stands at one afterwards. The
  // expected text needs English as the language. A failed ASSERT leaves just this helper, and the
  // test goes on.
  void signIn(const std::string& token = "tok-1") {
    polls = {signedIn(token)};
    ASSERT_EQ(run(controller->login()), "Signed in as Anna");
  }
  // Checks memory and disk after a sign-out. The name is deleted from the store, while the ids and
  // the key map are written as an empty list and an empty object.
  void expectSignedOutKeeping(const std::set<std::string>& ids) {
    EXPECT_EQ(subscriptionIds(), ids);
    EXPECT_FALSE(controller->token());
    EXPECT_FALSE(controller->userName());
    EXPECT_FALSE(controller->lastSync());
    EXPECT_TRUE(controller->knownIds().empty());
    EXPECT_TRUE(controller->keyIdBySubscription().empty());
    EXPECT_TRUE(controller->keys().empty());
    EXPECT_TRUE(store.values.empty());
    EXPECT_EQ(stored("account_user_name"), std::nullopt);
    EXPECT_EQ(stored("account_subscription_ids"), "[]");
    EXPECT_EQ(stored("account_key_by_subscription"), "{}");
  }
};

TEST_F(AccountControllerTest, SignsInThroughTheBrowserAndImportsTheActiveKeys) {
  // Key b is inactive: its number is remembered, but its subscription is not imported.
  accountKeys = {key(1, "a", true), key(2, "b", false)};
  polls = {pending(), pending(), signedIn("tok-1")};
  std::vector<bool> signingIn;
  // The listener records the flag at each notification. Just the first and last values are checked
  // below, so further notifications in between do no harm.
  auto listening = controller->addListener([&] { signingIn.push_back(controller->signingIn()); });

  EXPECT_EQ(run(controller->login()), "Signed in as Anna");

  ASSERT_EQ(desktop.opened.size(), 1u);
  const std::string page = desktop.opened[0];
  const std::string prefix = "https://console.test/app-login?challenge=";
  ASSERT_EQ(page.rfind(prefix, 0), 0u) << page;
  ASSERT_TRUE(page.ends_with("&desktop=1")) << page;
  // 10 is the length of "&desktop=1", so what remains between prefix and suffix is the challenge.
  const std::string challenge = page.substr(prefix.size(), page.size() - prefix.size() - 10);
  // A poll 2 s after the page and 2 s after each answer, each proving the page's challenge.
  EXPECT_EQ(timeline(), (std::vector<std::string>{"t=2 poll", "t=4 poll", "t=6 poll"}));
  const auto sent = requestsTo("/api/app/auth/poll");
  ASSERT_EQ(sent.size(), 3u);
  // The page in the browser carries just the challenge derived from the verifier. The verifier
  // itself first appears in the poll, which proves that both come from the same sign-in.
  EXPECT_EQ(Pkce::challengeOf(verifiers[0]), challenge);
  EXPECT_EQ(sent[0].body,
            R"({"verifier":")" + verifiers[0] + R"(","deviceName":"Linux","platform":"linux"})");
  EXPECT_EQ(desktop.fronted, 1);

  EXPECT_EQ(controller->token(), "tok-1");
  // The token goes to the secret store and the name to the ordinary one.
  EXPECT_EQ(store.values, (std::map<std::string, std::string>{{"account_token", "tok-1"}}));
  EXPECT_EQ(controller->userName(), "Anna");
  EXPECT_EQ(stored("account_user_name"), "Anna");

  const auto keysSent = requestsTo("/api/app/keys");
  ASSERT_EQ(keysSent.size(), 1u);
  EXPECT_EQ(keysSent[0].headers.get("Authorization"), "Bearer tok-1");
  EXPECT_EQ(subscriptionIds(), std::set<std::string>{idOf("a")});
  ASSERT_TRUE(state->selected());
  EXPECT_EQ(state->selected()->subscriptionId, idOf("a")) << "nothing was selected before";
  // b is missing here but present in the map below: known ids are the subscriptions the account
  // brought in, while the map covers inactive keys too.
  EXPECT_EQ(controller->knownIds(), OrderedSet{idOf("a")});
  EXPECT_EQ(controller->keyIdBySubscription().entries(),
            (std::vector<std::pair<std::string, int64_t>>{{idOf("a"), 1}, {idOf("b"), 2}}));
  EXPECT_EQ(controller->keys().size(), 2u);
  EXPECT_EQ(controller->lastSync(), fake().now());
  EXPECT_FALSE(controller->syncing());
  EXPECT_FALSE(controller->signingIn());
  ASSERT_FALSE(signingIn.empty());
  EXPECT_TRUE(signingIn.front());
  EXPECT_FALSE(signingIn.back());

  // Signing out takes the account's subscription away; the next sign-in
  // answers in the active language, with the name the backend can give.
  run(controller->logout());
  // The request still carries the token, so it is built before the token is forgotten. The fixture
  // has no handler for this path, and the 404 does not stop the local sign-out.
  EXPECT_EQ(requestsTo("/api/app/logout").at(0).headers.get("Authorization"), "Bearer tok-1");
  expectSignedOutKeeping({});
  L10n::instance().setLanguage(AppLanguage::ru);
  // This user has no name, just a username, which is shown with an @ in front.
  polls = {signedIn("tok-2", R"({"username":"anna"})")};
  EXPECT_EQ(run(controller->login()), "Вы вошли как @anna");
  EXPECT_EQ(subscriptionIds(), std::set<std::string>{idOf("a")});
}

TEST_F(AccountControllerTest, ANewerSignInSupersedesTheWaitingOne) {
  polls = {signedIn("tok-2")};
  // Declared before the scope, so that they still exist when the scope ends and its tasks with it.
  std::optional<Answer> first, second;
  TaskScope scope;
  // The first attempt opens its page at 0 s and waits until 2 s. The second starts at 1 s, so its
  // poll is due at 3 s. When the first wakes at 2 s it finds itself replaced and ends without
  // polling.
  scope.spawn(into(controller->login(), first));
  runFor(1s);
  scope.spawn(into(controller->login(), second));
  runFor(1s);
  ASSERT_TRUE(first.has_value()) << "the first attempt stops at its check after the wait";
  // The attempt has ended, and its answer is empty: a replaced sign-in has nothing to tell the
  // user.
  EXPECT_EQ(*first, std::nullopt);
  EXPECT_TRUE(controller->signingIn()) << "the newer attempt still runs";
  runFor(5s);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, "Signed in as Anna");
  EXPECT_FALSE(controller->signingIn());
  ASSERT_EQ(desktop.opened.size(), 2u);
  EXPECT_NE(desktop.opened[0], desktop.opened[1]) << "a new challenge";
  EXPECT_EQ(timeline(), std::vector<std::string>{"t=3 poll"}) << "only the newer attempt polls";
  EXPECT_NE(desktop.opened[1].find(Pkce::challengeOf(verifiers.at(0))), std::string::npos);
  EXPECT_EQ(controller->token(), "tok-2");
}

TEST_F(AccountControllerTest, SignInThatIsNeverConfirmedEndsAfterTenMinutes) {
  const std::pair<AppLanguage, std::string> cases[] = {
      {AppLanguage::en, "Sign-in wasn't confirmed within 10 minutes – tap “Sign in” again"},
      {AppLanguage::ru, "Вход не подтверждён за 10 минут – нажмите «Войти» ещё раз"},
  };
  for (const auto& [language, message] : cases) {
    L10n::instance().setLanguage(language);
    const auto start = fake().elapsed();
    // Verifiers pile up over both rounds, so the polls of one round are a difference.
    const size_t before = verifiers.size();
    EXPECT_EQ(run(controller->login()), message);
    // Polls run at 2, 4 and so on up to 600 s, which makes 300. The wait begun at 598 s is still
    // allowed; after the poll at 600 s the deadline ends the loop.
    EXPECT_EQ((fake().elapsed() - start).count(), 600'000);
    // The deadline is tested before each wait, so the last poll starts at 600 s.
    EXPECT_EQ(verifiers.size() - before, 300u);
    EXPECT_FALSE(controller->signingIn());
  }
  EXPECT_FALSE(controller->token());
  // A sign-in that ran out of time neither brings the window forward nor writes to the log.
  EXPECT_EQ(desktop.fronted, 0);
  EXPECT_TRUE(log().empty());
}

TEST_F(AccountControllerTest, NetworkTroubleWhilePollingDoesNotEndTheSignIn) {
  Reply silent = pending();
  silent.hold = true;
  // The first poll gets no answer, the second a token that is a number and not a string. Neither
  // is a refusal, so the sign-in goes on to the third.
  polls = {silent, json(200, R"({"token":5,"user":{}})"), signedIn("tok-1")};
  EXPECT_EQ(run(controller->login()), "Signed in as Anna");
  // The first poll times out after 15 s; the next follows 2 s after each answer.
  EXPECT_EQ(timeline(), (std::vector<std::string>{"t=2 poll", "t=19 poll", "t=21 poll"}));
  const auto lines = log();
  // At least two, because the synchronisation after the sign-in may add lines of its own.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("✗ Аккаунт: опрос входа: ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("✗ Аккаунт: опрос входа: FormatException: ", 0), 0u) << lines[1];
}

TEST_F(AccountControllerTest, WhatAFailedSignInAnswers) {
  struct Case {
    AppLanguage language;
    std::vector<Reply> polls;
    std::string storeFailing;
    std::exception_ptr launcherFailure;
    Answer answer;
    std::vector<std::string> log;
    size_t pollsSent;
  };
  // A refusal shows the server's own message if there is one, otherwise the status code. A failed
  // write of the token is reported and leaves the user signed out. A cancelled launcher gives no
  // answer and no log line, and a platform error without a message is shown by its code.
  const Case cases[] = {
      {AppLanguage::en,
       {json(403, R"({"message":"Too many devices"})")},
       "",
       nullptr,
       "Too many devices",
       {},
       1},
      {AppLanguage::ru, {json(500, "")}, "", nullptr, "Вход не удался (500)", {}, 1},
      {AppLanguage::en,
       {signedIn("tok-1")},
       "write",
       nullptr,
       "Sign-in failed: cannot write",
       {"✗ Аккаунт: вход не удался: PlatformException(SecretStoreError, cannot write)"},
       1},
      {AppLanguage::ru,
       {},
       "",
       std::make_exception_ptr(PlatformError("CANCELED", "closed")),
       std::nullopt,
       {},
       0},
      {AppLanguage::en,
       {},
       "",
       std::make_exception_ptr(PlatformError("NO_BROWSER", "")),
       "Sign-in failed: NO_BROWSER",
       {"✗ Аккаунт: вход не удался: PlatformException(NO_BROWSER, )"},
       0},
      {AppLanguage::ru,
       {},
       "",
       std::make_exception_ptr(AppError("boom")),
       "Вход не удался: Exception: boom",
       {"✗ Аккаунт: вход не удался: Exception: boom"},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer.value_or("(none)"));
    L10n::instance().setLanguage(c.language);
    // Each case overwrites the script and both failures, so that nothing from the case before
    // leaks in.
    polls.assign(c.polls.begin(), c.polls.end());
    store.failing = c.storeFailing;
    desktop.failure = c.launcherFailure;
    vpnLogBuffer().clear();
    const size_t before = verifiers.size();
    EXPECT_EQ(run(controller->login()), c.answer);
    EXPECT_EQ(log(), c.log);
    // One poll or none: a refusal is final and is not followed by another poll, unlike the network
    // trouble of the test above.
    EXPECT_EQ(verifiers.size() - before, c.pollsSent) << "ends at once";
    EXPECT_FALSE(controller->signingIn());
    EXPECT_FALSE(controller->token());
  }
}

TEST_F(AccountControllerTest, LoadReadsWhatItCanOfTheStoredState) {
  struct Case {
    std::string ids, map;
    OrderedSet knownIds;
    std::vector<std::pair<std::string, int64_t>> keyIds;
  };
  // Repeated ids collapse to one, and fractions are cut towards zero: 2.9 gives 2 and -3.5 gives
  // -3. One element that is not a string discards the whole list, so ["a",3] yields nothing. 1e300
  // does not fit in 64 bits and is dropped, as are strings and booleans. Broken JSON or the wrong
  // kind of value counts as empty.
  const Case cases[] = {
      {R"(["s1","s2","s1"])",
       R"({"s1":2.9,"s2":-3.5,"s3":7})",
       {"s1", "s2"},
       {{"s1", 2}, {"s2", -3}, {"s3", 7}}},
      {"[1,2]", R"({"s1":"2"})", {}, {}},
      {"{", "[1]", {}, {}},
      {R"(["a",3])", R"({"s1":1e300})", {}, {}},
      {R"("s1")", R"({"s1":true})", {}, {}},
  };
  KvStore::instance().setString("account_user_name", "Anna");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ids + " " + c.map);
    KvStore::instance().setString("account_subscription_ids", c.ids);
    KvStore::instance().setString("account_key_by_subscription", c.map);
    // A new controller for each case, so that an empty result cannot be hidden by values loaded
    // before.
    controller = makeController(server.url(""));
    int notified = 0;
    auto listening = controller->addListener([&] { ++notified; });
    run(controller->load());
    EXPECT_EQ(controller->knownIds(), c.knownIds);
    EXPECT_EQ(controller->keyIdBySubscription().entries(), c.keyIds);
    EXPECT_EQ(controller->userName(), "Anna");
    EXPECT_FALSE(controller->token());
    // Listeners hear of a load once, even if the stored values were unusable.
    EXPECT_EQ(notified, 1);
  }
  EXPECT_TRUE(server.requests().empty()) << "no token, no synchronisation";
}

TEST_F(AccountControllerTest, AnUnreadableSecretStoreIsWiped) {
  // The second entry shows that the whole secret store is emptied, not just the token.
  store.values = {{"account_token", "tok-1"}, {"other", "x"}};
  store.failing = "read";
  KvStore::instance().setString("account_user_name", "Anna");
  run(controller->load());
  EXPECT_FALSE(controller->token());
  EXPECT_TRUE(store.values.empty());
  // The name lives in the ordinary store, which the wipe does not touch.
  EXPECT_EQ(controller->userName(), "Anna");
  EXPECT_EQ(log(), std::vector<std::string>{"✗ Аккаунт: хранилище не читается, сбрасываем: "
                                            "PlatformException(SecretStoreError, cannot read)"});
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(AccountControllerTest, AccountCallsNeedATokenAndSendNothingWithout) {
  // The calls are wrapped in functions, so that each task is created and run in the loop below.
  const std::function<std::string()> calls[] = {
      [&] { return failure(controller->locations()); },
      [&] {
        return failure(controller->createPayment("de", PaymentMethod::sbp, "m1", std::nullopt));
      },
      [&] { return failure(controller->paymentStatus(12)); },
      [&] { return failure(controller->redeemPromo("GIFT", std::nullopt)); },
      [&] { return failure(controller->changeLocation(7, "de")); },
  };
  // The same error as for a token the backend refuses, so callers need to handle one case.
  for (const auto& call : calls) EXPECT_EQ(call(), "AccountUnauthorized");
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(controller->token());
}

TEST_F(AccountControllerTest, ChangingTheCountrySynchronisesAtOnce) {
  signIn();
  run(controller->changeLocation(7, "de"));
  const auto changed = requestsTo("/api/app/keys/7/location");
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].headers.get("Authorization"), "Bearer tok-1");
  EXPECT_EQ(changed[0].body, R"({"location":"de"})");
  // One request from the sign-in and one after the change. An ordinary sync this soon would have
  // been skipped.
  EXPECT_EQ(requestsTo("/api/app/keys").size(), 2u) << "forced, though the last sync was now";
}

TEST_F(AccountControllerTest, ARefusedTokenSignsOutAndKeepsHandAddedSubscriptions) {
  // Imported by hand before the sign-in, so it does not belong to the account and has to survive
  // both sign-outs.
  ASSERT_TRUE(run(state->importSubscription(sub("own"))).ok);
  accountKeys = {key(1, "a", true), key(3, "c", false)};
  const std::string cases[] = {"changeLocation", "sync"};
  for (const std::string& via : cases) {
    SCOPED_TRACE(via);
    // Takes back the refusal of the previous round; otherwise the sign-in below could not
    // synchronise.
    keysReply.reset();
    locationChange = json(200, "{}");
    signIn();
    ASSERT_EQ(subscriptionIds(), (std::set<std::string>{idOf("own"), idOf("a")}));
    // Cleared after the sign-in, so that the log holds just what the refusal writes.
    vpnLogBuffer().clear();
    if (via == "changeLocation") {
      locationChange = json(401, "{}");
      // The caller gets the error and can show it, so nothing is logged. A sync has no one to
      // tell: it ends normally and writes a line to the log.
      EXPECT_EQ(failure(controller->changeLocation(7, "de")), "AccountUnauthorized");
      EXPECT_TRUE(log().empty());
    } else {
      keysReply = json(401, "{}");
      run(controller->sync(true));
      EXPECT_EQ(log(), std::vector<std::string>{"ℹ Аккаунт: устройство отозвано, выходим"});
    }
    expectSignedOutKeeping({idOf("own")});
  }
}

TEST_F(AccountControllerTest, SyncFollowsTheAccountAndLeavesTheUsersOwnSubscriptions) {
  // Before: the user's own subscription (selected) and one the account added earlier.
  ASSERT_TRUE(run(state->importSubscription(sub("c"))).ok);
  // Imported without taking the selection, which stays with c.
  ASSERT_TRUE(run(state->importSubscription(sub("x"), false)).ok);
  // Marks x as brought in by the account in an earlier run. As no key names it any more, the sync
  // may remove it.
  KvStore::instance().setString("account_subscription_ids", Json{idOf("x")}.dump());
  store.values = {{"account_token", "tok-1"}};
  accountKeys = {key(1, "a", true), key(2, "b", false), key(3, "c", true), key(4, "d", true)};

  // With a token in the store, load goes straight on to a synchronisation.
  run(controller->load());

  EXPECT_EQ(subscriptionIds(), (std::set<std::string>{idOf("a"), idOf("c")}))
      << "a imported, x removed, b inactive, d failed";
  EXPECT_EQ(state->selected()->subscriptionId, idOf("c")) << "an import does not take the selection";
  EXPECT_EQ(controller->knownIds(), (OrderedSet{idOf("a"), idOf("d")}))
      << "a failed import is known, to be retried";
  // c has a key in the account, but the user had added it first, so it stays the user's own. Its
  // key can still be looked up below.
  EXPECT_FALSE(controller->isFromAccount(idOf("c")));
  EXPECT_TRUE(controller->isFromAccount(idOf("a")));
  EXPECT_EQ(controller->keyIdFor(idOf("c")), 3);
  EXPECT_EQ(controller->keyIdFor(std::nullopt), std::nullopt);
  EXPECT_EQ(controller->keyForSubscription(idOf("b"))->id, 2);
  EXPECT_EQ(controller->keyForSubscription(idOf("own")), std::nullopt);
  EXPECT_EQ(stored("account_subscription_ids"), Json({idOf("a"), idOf("d")}).dump());
  // The map takes in all four keys: the inactive b, the user's own c and the d that failed to
  // import.
  EXPECT_EQ(stored("account_key_by_subscription"),
            (Json{{idOf("a"), 1}, {idOf("b"), 2}, {idOf("c"), 3}, {idOf("d"), 4}}).dump());
  EXPECT_EQ(controller->lastSync(), fake().now());
  // Of the 4 keys, the count of added takes in a and d; b is inactive and c was there already. The
  // one removed is x.
  EXPECT_EQ(log(), (std::vector<std::string>{
                       "✗ Аккаунт: подписка не добавилась – Failed to load subscription: "
                       "Exception: Connection error: Exception: Failed to load config: HTTP 404",
                       "ℹ Аккаунт: ключей 4, добавлено 2, убрано 1"}));

  // Without force, at most once a minute; with force, always.
  const auto keysRequests = [&] { return requestsTo("/api/app/keys").size(); };
  // The load has just synchronised, so at 30 s an ordinary call is skipped while a forced one
  // runs. The forced run starts the minute anew: 59 s later the call is skipped, and 2 s after
  // that, at 61 s, it goes out.
  runFor(30s);
  run(controller->sync());
  EXPECT_EQ(keysRequests(), 1u);
  run(controller->sync(true));
  EXPECT_EQ(keysRequests(), 2u);
  runFor(59s);
  run(controller->sync());
  EXPECT_EQ(keysRequests(), 2u);
  runFor(2s);
  run(controller->sync());
  EXPECT_EQ(keysRequests(), 3u);

  // A failed run changes nothing and is logged.
  const auto lastSync = controller->lastSync();
  keysReply = json(500, "{}");
  vpnLogBuffer().clear();
  run(controller->sync(true));
  EXPECT_EQ(log(), std::vector<std::string>{
                       "✗ Аккаунт: синхронизация не удалась: Couldn't load keys (500)"});
  // The time of the last success stays as it was, and so do the keys, the known ids and the token.
  EXPECT_EQ(controller->lastSync(), lastSync);
  EXPECT_EQ(controller->knownIds(), (OrderedSet{idOf("a"), idOf("d")}));
  EXPECT_EQ(controller->keys().size(), 4u);
  EXPECT_EQ(controller->token(), "tok-1");
}

TEST_F(AccountControllerTest, OneSyncAtATimeAndItsFlagNeverSticks) {
  signIn();
  keysReply = json(200, R"({"items":[]})");
  // Slow enough to look at the controller while the run is under way.
  keysReply->delay = 5s;
  std::vector<bool> flags;
  auto listening = controller->addListener([&] { flags.push_back(controller->syncing()); });
  {
    TaskScope scope;
    scope.spawn(controller->sync(true));
    runFor(1s);
    EXPECT_TRUE(controller->syncing());
    const auto at = fake().elapsed();
    run(controller->sync(true));
    EXPECT_EQ(fake().elapsed(), at) << "a trigger during a run returns at once";
    // Request one came from the sign-in and two from the run in progress; the second trigger sent
    // nothing, though it was forced.
    EXPECT_EQ(requestsTo("/api/app/keys").size(), 2u);
    runFor(10s);
    EXPECT_FALSE(controller->syncing());
    // The ignored trigger caused no notification either.
    EXPECT_EQ(flags, (std::vector<bool>{true, false}));

    // A run whose caller goes away (a closed sheet) still clears the flag.
    scope.spawn(controller->sync(true));
    runFor(1s);
    EXPECT_TRUE(controller->syncing());
  }
  // Leaving the block destroyed the scope with the run still waiting for its answer. A flag left
  // set here would turn away every later sync.
  EXPECT_FALSE(controller->syncing());
  run(controller->sync(true));
  // Sign-in, first run, abandoned run and this one: the last shows that syncing works again.
  EXPECT_EQ(requestsTo("/api/app/keys").size(), 4u);
}

TEST_F(AccountControllerTest, SignOutDuringASyncLeavesNothingOfTheAccount) {
  ASSERT_TRUE(run(state->importSubscription(sub("own"))).ok);
  signIn();
  // Set after the sign-in, whose own sync therefore found no keys. The imports are left to the run
  // below.
  accountKeys = {key(1, "a", true), key(2, "b", true)};
  subscriptionDelay["a"] = 5s;
  TaskScope scope;
  scope.spawn(controller->sync(true));
  runFor(1s);
  // At 1 s the run is waiting for a, which takes 5 s. When that import ends, the run finds the
  // account gone, so a must not stay behind and b is not asked for.
  run(controller->logout());
  runFor(10s);
  EXPECT_FALSE(controller->syncing());
  expectSignedOutKeeping({idOf("own")});
  EXPECT_TRUE(requestsTo("/sub/b").empty()) << "stops after the import that was under way";
}

TEST_F(AccountControllerTest, ARefusalOfAReplacedTokenKeepsTheNewSignIn) {
  signIn("tok-1");
  locationChange = json(401, "{}");
  locationChange.delay = 5s;
  std::string outcome;
  TaskScope scope;
  // Sent with tok-1 and refused after 5 s. By then the user has signed out at 1 s and in again by
  // 3 s, so the refusal concerns a token no longer in use and must not sign out its successor.
  scope.spawn(failureInto(controller->changeLocation(7, "de"), outcome));
  runFor(1s);
  run(controller->logout());
  signIn("tok-2");
  runFor(10s);
  // The caller still learns that its request was refused.
  EXPECT_EQ(outcome, "AccountUnauthorized");
  EXPECT_EQ(controller->token(), "tok-2");
}

TEST_F(AccountControllerTest, OpenConsoleWithASignedInLinkOrTheConsoleItself) {
  signIn();
  struct Case {
    Reply ticket;
    std::string opened;
    std::vector<std::string> log;
  };
  const std::string console = "https://console.test/keys";
  const std::string fallback = "✗ Аккаунт: ссылка в кабинет не получена: ";
  // An unusable ticket leads to the plain console page: an error status, or a link that is not a
  // web address, is logged first. The 401 has to come last, as it signs the device out and leaves
  // no token for a further case.
  const Case cases[] = {
      {json(200, R"({"url":"https://console.test/t/abc"})"), "https://console.test/t/abc", {}},
      {json(503, "{}"), console, {fallback + "Couldn't get the account link (503)"}},
      {json(200, R"({"url":"file:///etc/passwd"})"),
       console,
       {fallback + "FormatException: the account link is not a web address"}},
      {json(401, "{}"), console, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ticket.body);
    ticket = c.ticket;
    desktop.opened.clear();
    vpnLogBuffer().clear();
    run(controller->openConsole());
    EXPECT_EQ(desktop.opened, std::vector<std::string>{c.opened});
    EXPECT_EQ(log(), c.log);
  }
  EXPECT_FALSE(controller->token()) << "the refused token signed the device out";
  // Without an argument the path is /keys, the same one the fallback address uses.
  EXPECT_EQ(requestsTo("/api/app/web-ticket").at(0).body, R"({"path":"/keys"})");
}

TEST_F(AccountControllerTest, OpenConsoleWithTheBackendDown) {
  test::RawTcpServer down;  // accepts and hangs up
  // The token is put straight into the store because this backend cannot complete a sign-in.
  controller = makeController(down.url(""));
  store.values = {{"account_token", "tok-1"}};
  run(controller->load());  // its synchronisation fails and keeps the token
  ASSERT_EQ(controller->token(), "tok-1");
  vpnLogBuffer().clear();
  // The first open is refused and the next accepted, as the list holds one entry.
  desktop.answers = {false};
  run(controller->openConsole("/billing"));
  EXPECT_EQ(desktop.opened, (std::vector<std::string>{"https://console.test/billing",
                                                      "https://console.test/billing"}))
      << "opened again after the launcher said no";
  // The missing link is logged, the launcher's refusal is not.
  ASSERT_EQ(log().size(), 1u);
  EXPECT_EQ(log()[0].rfind("✗ Аккаунт: ссылка в кабинет не получена: ", 0), 0u) << log()[0];

  desktop.failure = std::make_exception_ptr(PlatformError("NO_BROWSER", "none"));
  EXPECT_EQ(failure(controller->openConsole()), "PlatformException(NO_BROWSER, none)");
  // Two from the call before and two from this one: an error from the launcher is also followed by
  // a second attempt, and the error of that one reaches the caller.
  EXPECT_EQ(desktop.opened.size(), 4u);
}

}  // namespace
}  // namespace zelk
