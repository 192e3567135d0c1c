// The settings store under SIGKILL: a program run by hand, not a test.
//
//   store_kill [kills=1000] [longest-life-ms=400]
//
// Again and again it starts a child that changes the store as a user would,
// one action after another through the application state: a paste of 25
// links ("p-{round}-{i}"), the import of a 10-server subscription from its
// own local server ("s-{round}-{i}", selected as a new subscription is), and
// the removal of subscriptions two rounds old. After a random time it kills
// the child with SIGKILL and checks what the store holds:
//   - the file is missing (killed before the first write) or one whole JSON
//     object of texts and booleans that the store opens as it is;
//   - every paste is there with all 25 links, every subscription with all
//     10 servers, and no server without its subscription;
//   - the selection is the first server of the newest round: a paste or an
//     import never lands without the selection it moved.
// Every 25 kills the store starts afresh, so it stays the size a user has.
// Prints one line per failed check and a summary; exit 1 when any failed.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>

#include "core/async/run.hpp"
#include "core/net/http_client.hpp"
#include "core/state/app_state.hpp"
#include "core/storage/kv_store.hpp"
#include "support/http_server.hpp"

namespace {

using namespace zelk;

constexpr int kPasted = 25;
constexpr int kServers = 10;

std::string link(const std::string& name) {
  return "vless://b831381d-6324-4d53-ad4f-8cda48b30811@" + name +
         ".example:443?encryption=none&security=tls&type=tcp#" + name;
}

std::string links(char kind, int round, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    text += link(std::string(1, kind) + "-" + std::to_string(round) + "-" + std::to_string(i)) + "\n";
  }
  return text;
}

// "p-12-3" → {'p', 12, 3}; round -1 for a name of no round.
struct Name {
  char kind = 0;
  int round = -1;
  int index = -1;
};
Name parse(const std::string& name) {
  Name n;
  if (std::sscanf(name.c_str(), "%c-%d-%d", &n.kind, &n.round, &n.index) != 3) return {};
  return n;
}

// --- the child: one action after another until killed ---

int child(const std::string& dir) {
  KvStore::setInstance(KvStore::open(dir + "/" + KvStore::kFileName, {}));
  test::LocalHttpServer server;
  HttpClient client(HttpClientOptions{.proxy = "DIRECT"});
  AppState state;
  state.setHttpClient(&client);
  int round = 0;
  for (const Profile& p : state.profiles()) round = std::max(round, parse(p.name).round + 1);
  for (;; ++round) {
    runUntilComplete(state.importKey(links('p', round, kPasted)));
    const std::string path = "/sub/" + std::to_string(round);
    const std::string body = links('s', round, kServers);
    server.on(path, [body](const test::ServedRequest&) { return test::Reply{.body = body}; });
    runUntilComplete(state.importSubscription(server.url(path)));
    for (const Subscription& s : state.subscriptions()) {
      const auto servers = state.profilesOf(s.id);
      if (servers.empty() || parse(servers[0].name).round <= round - 2) {
        runUntilComplete(state.removeSubscription(s.id));
      }
    }
  }
}

// --- the parent: kill, then judge what is left ---

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// What is wrong with the store in `dir`, or "" when nothing is.
std::string judge(const std::string& dir) {
  const std::string file = dir + "/" + KvStore::kFileName;
  if (!std::filesystem::exists(file)) return "";
  const std::string text = readAll(file);
  nlohmann::json json;
  try {
    json = nlohmann::json::parse(text);
  } catch (const std::exception&) {
    return "torn: not JSON (" + std::to_string(text.size()) + " bytes)";
  }
  if (!json.is_object()) return "torn: not an object";
  for (const auto& [key, value] : json.items()) {
    if (!value.is_string() && !value.is_boolean()) return "torn: the value of " + key;
  }
  const auto text_of = [&](const char* key) {
    return json.contains(key) ? json[key].get<std::string>() : std::string();
  };
  const std::vector<Profile> profiles = Profile::listFromJson(text_of("saved_profiles"));
  const std::vector<Subscription> subscriptions =
      Subscription::listFromJson(text_of("saved_subscriptions"));
  std::map<int, int> pasted;
  std::map<std::string, int> serversOf;
  std::map<std::string, std::string> firstOf;  // "p-3" → id of "p-3-0"
  int newest = -1;
  for (const Profile& p : profiles) {
    const Name n = parse(p.name);
    newest = std::max(newest, n.round);
    if (n.index == 0) firstOf[std::string(1, n.kind) + "-" + std::to_string(n.round)] = p.id;
    if (n.kind == 'p') {
      ++pasted[n.round];
    } else if (p.subscriptionId) {
      ++serversOf[*p.subscriptionId];
    } else {
      return "partial: server " + p.name + " without a subscription id";
    }
  }
  for (const auto& [round, count] : pasted) {
    if (count != kPasted) {
      return "partial: paste " + std::to_string(round) + " has " + std::to_string(count) + " links";
    }
  }
  for (const Subscription& s : subscriptions) {
    if (serversOf[s.id] != kServers) {
      return "partial: subscription with " + std::to_string(serversOf[s.id]) + " servers";
    }
    serversOf.erase(s.id);
  }
  for (const auto& [id, count] : serversOf) {
    if (count != 0) return "partial: servers of a subscription that is not stored";
  }
  if (newest >= 0) {
    const std::string round = std::to_string(newest);
    const std::string expected =
        firstOf.count("s-" + round) ? firstOf["s-" + round] : firstOf["p-" + round];
    if (text_of("active_profile_id") != expected) {
      return "partial: the selection is not the first server of round " + round;
    }
  }
  // The store itself takes it as it is (no ".broken" copy).
  KvStore::open(file, {});
  if (std::filesystem::exists(file + ".broken")) return "torn: the store moved it aside";
  return "";
}

int parent(const char* self, int kills, int longestLifeMs) {
  const std::string root = std::filesystem::temp_directory_path() /
                           ("store_kill." + std::to_string(getpid()));
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> life(0, longestLifeMs * 1000);
  int failed = 0, midWrite = 0, missing = 0, rounds = 0;
  std::string dir;
  for (int kill = 0; kill < kills; ++kill) {
    if (kill % 25 == 0) {
      if (!dir.empty()) std::filesystem::remove_all(dir);
      dir = root + "/" + std::to_string(kill);
      std::filesystem::create_directories(dir);
    }
    const pid_t pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
      execl(self, self, "--child", dir.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    usleep(static_cast<useconds_t>(life(random)));
    ::kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFSIGNALED(status)) {
      std::printf("kill %d: the child ended by itself (status %d)\n", kill, status);
      ++failed;
      continue;
    }
    const std::string file = dir + "/" + KvStore::kFileName;
    if (std::filesystem::exists(file + ".tmp")) ++midWrite;
    if (!std::filesystem::exists(file)) ++missing;
    const std::string fault = judge(dir);
    if (!fault.empty()) {
      std::printf("kill %d: %s\n", kill, fault.c_str());
      ++failed;
    }
    int newest = -1;
    if (std::filesystem::exists(file)) {
      for (const Profile& p : Profile::listFromJson(
               nlohmann::json::parse(readAll(file)).value("saved_profiles", std::string()))) {
        newest = std::max(newest, parse(p.name).round);
      }
    }
    rounds = std::max(rounds, newest + 1);
  }
  if (!dir.empty()) std::filesystem::remove_all(root);
  std::printf(
      "kills: %d, stores intact: %d, broken or partial: %d; killed during a write (\".tmp\" "
      "left): %d; before the first write: %d; most rounds in one store: %d\n",
      kills, kills - failed, failed, midWrite, missing, rounds);
  return failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--child") return child(argv[2]);
  const int kills = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int longest = argc > 2 ? std::atoi(argv[2]) : 400;
  return parent("/proc/self/exe", kills, longest);
}
