#pragma once
// The stand-in account service (tools/fake-account) for the account tests:
// started on 127.0.0.1 with a scripted state, stopped by its id when the
// test ends (it also ends by itself when the test process does). Control
// and the recorded requests go through the test's own HTTP client.
#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/async/task.hpp"
#include "core/net/http_client.hpp"
#include "support/temp_dir.hpp"

namespace zelk::test {

class FakeAccountService {
 public:
  using Json = nlohmann::ordered_json;

  // `state` is merged into the service's default state.
  explicit FakeAccountService(const Json& state = Json::object()) {
    const std::string stateFile = _dir.file("state.json");
    writeFile(stateFile, state.dump());
    const std::string script = std::string(ZELK_SOURCE_DIR) + "/tools/fake-account/fake_account.py";
    std::vector<std::string> args = {"python3", script, "--state", stateFile};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int out = -1;
    GError* error = nullptr;
    if (!g_spawn_async_with_pipes(nullptr, argv.data(), nullptr,
                                  GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
                                  nullptr, nullptr, &_pid, nullptr, &out, nullptr, &error)) {
      const std::string message = error->message;
      g_error_free(error);
      throw std::runtime_error("cannot start the account stand-in: " + message);
    }
    _port = readPort(out);
    close(out);
    if (_port <= 0) throw std::runtime_error("the account stand-in did not say its port");
  }
  ~FakeAccountService() {
    kill(_pid, SIGTERM);
    waitpid(_pid, nullptr, 0);
    g_spawn_close_pid(_pid);
  }
  FakeAccountService(const FakeAccountService&) = delete;
  FakeAccountService& operator=(const FakeAccountService&) = delete;

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(_port); }

  // The requests the service got, oldest first.
  Task<Json> requests() {
    const HttpResponse response = co_await _client.get(origin() + "/__fake/requests");
    co_return Json::parse(response.body);
  }
  // Merges `state` into the service's state.
  Task<void> setState(Json state) {
    co_await _client.postJson(origin() + "/__fake/state", state.dump());
  }
  // The current token stops working.
  Task<void> revoke() { co_await _client.postJson(origin() + "/__fake/revoke", "{}"); }
  Task<HttpResponse> get(std::string url) { return _client.get(std::move(url)); }
  Task<HttpResponse> postForm(std::string url, std::string form) {
    HttpRequest request(std::move(url), "POST");
    request.headers.add("Content-Type", "application/x-www-form-urlencoded");
    request.body = std::move(form);
    co_return co_await _client.send(std::move(request));
  }

 private:
  static int readPort(int fd) {
    std::string line;
    for (int waited = 0; waited < 15000;) {
      pollfd ready{fd, POLLIN, 0};
      if (poll(&ready, 1, 100) <= 0) {
        waited += 100;
        continue;
      }
      char c;
      if (read(fd, &c, 1) != 1) break;
      if (c == '\n') return std::atoi(line.c_str());
      line += c;
    }
    return -1;
  }

  TempDir _dir;
  GPid _pid = 0;
  int _port = 0;
  HttpClient _client{HttpClientOptions{.proxy = "DIRECT"}};
};

}  // namespace zelk::test
