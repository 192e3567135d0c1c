// zelkctl: a command-line companion over the core library, for people who want
// to see why a link or a subscription does not import, and for scripts.
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include "cli/command.hpp"
#include "core/storage/kv_store.hpp"
#include "core/utils/utf8.hpp"

namespace zelk::cli {

std::vector<Command>& commands() {
  static std::vector<Command> list;
  return list;
}

std::string readStdinUtf8() {
  std::string raw((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  return utf8::makeValid(raw);
}

int usageError(const std::string& command, const std::string& message) {
  std::fprintf(stderr, "zelkctl %s: %s\nTry 'zelkctl --help'.\n", command.c_str(), message.c_str());
  return kExitUsage;
}

namespace {

int help(FILE* out) {
  auto list = commands();
  std::sort(list.begin(), list.end(), [](const Command& a, const Command& b) { return a.name < b.name; });
  std::fputs(
      "Usage: zelkctl COMMAND [OPTIONS]\n"
      "Looks inside links, subscriptions and configurations the way Dovo VUR does,\n"
      "and keeps the app's own servers and connects to them without its window.\n"
      "Output is compact JSON, one line per result or event; exit status 0 on success,\n"
      "1 when the input yields nothing or the operation fails, 2 on a usage error.\n"
      "\nCommands:\n",
      out);
  for (const auto& c : list) {
    std::fprintf(out, "  zelkctl %s %s\n", c.name.c_str(), c.synopsis.c_str());
    std::fprintf(out, "%s\n", c.help.c_str());
  }
  return out == stdout ? kExitOk : kExitUsage;
}

}  // namespace
}  // namespace zelk::cli

int main(int argc, char** argv) {
  using namespace zelk::cli;
  if (argc < 2) return help(stderr);
  const std::string name = argv[1];
  if (name == "--help" || name == "-h" || name == "help") return help(stdout);
  for (const auto& c : commands()) {
    if (c.name != name) continue;
    const int status = c.run(std::vector<std::string>(argv + 2, argv + argc));
    zelk::KvStore::flushInstance();  // the command's last change is on disk before it ends
    return status;
  }
  std::fprintf(stderr, "zelkctl: unknown command: %s\n", name.c_str());
  return help(stderr);
}
