// zelkctl import / list / select / refresh / remove on a user's store in a
// temporary XDG_DATA_HOME, against a subscription server on 127.0.0.1; and
// every command that writes refusing while another process holds the lock.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "core/l10n/app_localizations.hpp"
#include "core/storage/store_lock.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"
#include "support/zelkctl.hpp"

namespace zelk {
namespace {

using Json = nlohmann::ordered_json;

using test::localVless;

// Gives each test an empty data home and a local subscription server. Successive commands share
// nothing but the store left on disk in home, so a test reads the effect of one command through
// the output of the next.
class ZelkctlStoreTest : public ::testing::Test {
 public:
  test::TempDataHome home;
  test::LocalHttpServer subscriptions;
  bool subscriptionBroken = false;

  ZelkctlStoreTest() {
    // The handler looks at the flag on each request, so a test can import from a working address
    // and later make the same address fail with 500.
    subscriptions.on("/sub", [this](const test::ServedRequest&) {
      if (subscriptionBroken) return test::Reply{.status = 500};
      return test::Reply{.body = localVless("A", 1001) + "\n" + localVless("B", 1002) + "\n" +
                                 localVless("C", 1003) + "\n"};
    });
  }

  std::string store() const { return home.appSupport() + "/zelk_store.json"; }

  // Expects success and a single line of JSON. With no output it returns a null Json, so a failed
  // command shows up as a failed expectation and not as a read past the end of run.out.
  Json list() {
    const auto run = test::runZelkctl({"list"});
    EXPECT_EQ(run.status, 0) << run.errText();
    EXPECT_EQ(run.out.size(), 1u);
    return run.out.empty() ? Json() : Json::parse(run.out[0]);
  }
};

TEST_F(ZelkctlStoreTest, ImportsListsSelectsRefreshesAndRemoves) {
  struct Failure {
    std::string input, message;
  };
  const std::string url = subscriptions.url("/sub");
  // One input fails while it is parsed, the other while it is fetched: /gone has no handler and
  // answers 404. Both leave standard output empty and put the command's name before the message on
  // standard error.
  for (const Failure& f :
       {Failure{"hello", "Unsupported key format."},
        Failure{subscriptions.url("/gone"),
                "Failed to load subscription: Exception: Connection error: Exception: Failed to "
                "load config: HTTP 404"}}) {
    const auto run = test::runZelkctl({"import", f.input});
    EXPECT_EQ(run.status, 1) << f.input;
    EXPECT_EQ(run.errText(), "zelkctl import: " + f.message);
    EXPECT_TRUE(run.out.empty());
  }
  // Neither failed import may leave a trace in the store.
  EXPECT_EQ(list(), Json::parse(R"({"subscriptions":[],"profiles":[],"selected":null,
                                    "autoSelect":false})"));

  // The blanks around the address are dropped, as the stored url below shows. The title is the
  // host without its port.
  auto run = test::runZelkctl({"import", " " + url + " "});
  ASSERT_EQ(run.status, 0) << run.errText();
  EXPECT_EQ(run.out, std::vector<std::string>{"Subscription “127.0.0.1”: 3 servers"});
  run = test::runZelkctl({"import", localVless("Solo", 1004)});
  ASSERT_EQ(run.status, 0) << run.errText();
  EXPECT_EQ(run.out, std::vector<std::string>{"Added: Solo"});

  Json state = list();
  ASSERT_EQ(state["subscriptions"].size(), 1u);
  const std::string sub = state["subscriptions"][0]["id"];
  EXPECT_EQ(state["subscriptions"][0]["url"], url);
  EXPECT_TRUE(state["subscriptions"][0]["lastError"].is_null());
  // Three servers of the subscription plus Solo. Solo was imported last but stands at index 0, so
  // the subscription's servers are at 1 to 3.
  ASSERT_EQ(state["profiles"].size(), 4u);
  EXPECT_EQ(state["profiles"][0]["name"], "Solo");
  const std::string solo = state["profiles"][0]["id"];
  EXPECT_EQ(state["selected"], "Solo") << "a name: an id holds the server's account";
  EXPECT_EQ(state["autoSelect"], false);
  for (int i = 1; i < 4; ++i) EXPECT_EQ(state["profiles"][i]["subscriptionId"], sub);

  // The prefix auto: takes a subscription's id, selects its first server here and turns autoSelect
  // on.
  run = test::runZelkctl({"select", "auto:" + sub});
  ASSERT_EQ(run.status, 0) << run.errText();
  const std::string first = state["profiles"][1]["name"];
  // Json is ordered_json, whose comparison of objects also depends on the order of the keys, so
  // this fixes the printed order too.
  EXPECT_EQ(Json::parse(run.out.at(0)), (Json{{"selected", first}, {"autoSelect", true}}));
  state = list();
  EXPECT_EQ(state["selected"], first);
  EXPECT_EQ(state["autoSelect"], true);
  // An unknown id is refused both plain and after the auto: prefix.
  for (const std::string target : {"nope", "auto:nope"}) {
    EXPECT_EQ(test::runZelkctl({"select", target}).status, 1) << target;
  }
  run = test::runZelkctl({"select", solo + "x"});
  EXPECT_EQ(run.errText(), "zelkctl select: no server with this id") << "the id is not echoed";

  // A failed refresh reports the error and keeps the servers.
  subscriptionBroken = true;
  // The exit status tells of the failure, while the reason still arrives as a line of JSON on
  // standard output.
  run = test::runZelkctl({"refresh"});
  EXPECT_EQ(run.status, 1);
  const std::string error =
      "Exception: Connection error: Exception: Failed to load config: HTTP 500";
  ASSERT_EQ(run.out.size(), 1u);
  EXPECT_EQ(Json::parse(run.out[0]), (Json{{"id", sub}, {"title", "127.0.0.1"}, {"error", error}}));
  state = list();
  // The error is also written to the store, so a later list can show it.
  EXPECT_EQ(state["subscriptions"][0]["lastError"], error);
  EXPECT_EQ(state["profiles"].size(), 4u);
  // Refreshed a moment ago: not due, nothing to say.
  run = test::runZelkctl({"refresh", "--due"});
  // The server still answers 500 at this point, so a request sent by --due would have ended in an
  // error line and status 1.
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(run.out.empty());
  subscriptionBroken = false;
  // Debug lines (here GIO's own, loading its network modules) never mix
  // with the results on standard output.
  run = test::runZelkctl({"refresh"}, {{"G_MESSAGES_DEBUG", "all"}});
  EXPECT_EQ(run.status, 0) << run.errText();
  // Without this the check of standard output would prove nothing, as the debug lines might not
  // have been switched on.
  EXPECT_FALSE(run.err.empty()) << "the debug lines went to standard error";
  ASSERT_EQ(run.out.size(), 1u);
  EXPECT_EQ(Json::parse(run.out[0]), (Json{{"id", sub}, {"title", "127.0.0.1"}, {"servers", 3}}));

  // remove takes the id of a server or of a subscription and works out which one it is.
  run = test::runZelkctl({"remove", solo});
  EXPECT_EQ(run.status, 0) << run.errText();
  EXPECT_EQ(Json::parse(run.out.at(0)), (Json{{"removed", "profile"}, {"name", "Solo"}}));
  EXPECT_EQ(list()["profiles"].size(), 3u);
  run = test::runZelkctl({"remove", sub});
  EXPECT_EQ(run.status, 0) << run.errText();
  // The three servers go with their subscription and the selection is cleared, but autoSelect
  // keeps the value that select gave it.
  EXPECT_EQ(list(), Json::parse(R"({"subscriptions":[],"profiles":[],"selected":null,
                                    "autoSelect":true})"));
  run = test::runZelkctl({"remove", sub});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.errText(), "zelkctl remove: no server or subscription with this id");
}

// "import -" takes the text from standard input, out of the process list and
// the shell's history; a name from outside never reaches the terminal raw
// (an escape sequence could retitle or clear it), while the store keeps it.
TEST_F(ZelkctlStoreTest, ImportsFromStandardInputAndPrintsNamesSafely) {
  // The name holds a sequence that sets the window title, one that clears the screen, and U+009B,
  // the single-character form of ESC [, as its two UTF-8 bytes. X is no hex digit, so it ends the
  // last escape of the literal.
  const std::string name = "\x1b]0;owned\x07\x1b[2J\xc2\x9bX";
  const auto run = test::zelkctlWithInput({"import", "-"}, localVless(name, 1006) + "\n");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "Added: \\x1b]0;owned\\x07\\x1b[2J\\u009bX\n");
  const auto listed = test::runZelkctl({"list"});
  ASSERT_EQ(listed.out.size(), 1u);
  EXPECT_EQ(listed.out[0].find('\x1b'), std::string::npos);
  // JSON requires escapes just for controls below U+0020, so U+009B has to be escaped on purpose.
  // Parsing the line gives the original name back.
  EXPECT_EQ(listed.out[0].find("\xc2\x9b"), std::string::npos);
  EXPECT_EQ(Json::parse(listed.out[0])["profiles"][0]["name"], name);
}

TEST_F(ZelkctlStoreTest, RefusesEveryWriterWhileAnotherProcessHoldsTheLock) {
  ASSERT_EQ(test::runZelkctl({"import", localVless("Solo", 1004)}).status, 0);
  const std::string before = test::readFile(store());
  {
    // The test's own process is the other holder. The lock is released when held goes out of scope
    // at the end of this block.
    auto held = StoreLock::tryAcquire(home.appSupport());
    ASSERT_TRUE(held.has_value());
    // A second attempt fails within the same process too, so the lock does not depend on which
    // process asks.
    EXPECT_FALSE(StoreLock::tryAcquire(home.appSupport()).has_value());
    struct stat info {};
    ASSERT_EQ(::stat((home.appSupport() + "/zelk.lock").c_str(), &info), 0);
    // Only the owner may read or write the lock file.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // No server or subscription has the id x. Getting the lock message and not an unknown id shows
    // that the lock is tried before the argument is looked up.
    const std::vector<std::vector<std::string>> writers = {{"import", subscriptions.url("/sub")},
                                                           {"refresh"},
                                                           {"remove", "x"},
                                                           {"select", "x"},
                                                           {"connect"},
                                                           {"up"}};
    for (const auto& args : writers) {
      const auto run = test::runZelkctl(args, {{"LANGUAGE", "en"}});
      EXPECT_EQ(run.status, 1) << args[0];
      EXPECT_EQ(run.errText(), lookupAppLocalizations("en").storeLocked) << args[0];
    }
    const auto ru = test::runZelkctl({"import", localVless("Other", 1005)}, {{"LANGUAGE", "ru"}});
    EXPECT_EQ(ru.status, 1);
    EXPECT_EQ(ru.errText(), lookupAppLocalizations("ru").storeLocked);
    // The refused imports did not even fetch the subscription, so the lock comes before the
    // network.
    EXPECT_TRUE(subscriptions.requests().empty());
    EXPECT_EQ(test::readFile(store()), before);
    EXPECT_EQ(list()["profiles"].size(), 1u);  // reading needs no lock
  }
  // The import refused above goes through once the lock is free.
  EXPECT_EQ(test::runZelkctl({"import", subscriptions.url("/sub")}).status, 0);
}

}  // namespace
}  // namespace zelk
