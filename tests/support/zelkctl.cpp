#include "support/zelkctl.hpp"

#include "core/async/run.hpp"

namespace zelk::test {

std::string localVless(const std::string& name, int port) {
  return "vless://b831381d-6324-4d53-ad4f-8cda48b30811@127.0.0.1:" + std::to_string(port) +
         "?encryption=none&type=tcp#" + name;
}

std::string ZelkctlRun::errText() const {
  std::string text;
  for (const auto& line : err) text += (text.empty() ? "" : "\n") + line;
  return text;
}

std::unique_ptr<Subprocess> startZelkctl(const std::vector<std::string>& args, Environment env,
                                         Subprocess::LineHandler onStdout,
                                         Subprocess::LineHandler onStderr) {
  std::vector<std::string> argv{std::string(ZELK_BIN_DIR) + "/zelkctl"};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessSpec spec(std::move(argv));
  env.emplace_back("no_proxy", "127.0.0.1,localhost");
  env.emplace_back("NO_PROXY", "127.0.0.1,localhost");
  spec.environment = std::move(env);
  return std::make_unique<Subprocess>(std::move(spec), std::move(onStdout), std::move(onStderr));
}

ZelkctlRun runZelkctl(const std::vector<std::string>& args, Environment env) {
  ZelkctlRun run;
  auto child = startZelkctl(
      args, std::move(env), [&run](const std::string& line) { run.out.push_back(line); },
      [&run](const std::string& line) { run.err.push_back(line); });
  run.status = runUntilComplete(child->wait());
  return run;
}

}  // namespace zelk::test
