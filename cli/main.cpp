// zelkctl: a command-line companion over the core library, for people who want
// to see why a link or a subscription does not import, and for scripts.
#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include "cli/command.hpp"
#include "core/l10n/l10n.hpp"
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

std::string errorMessage(std::string_view text) {
  if (text.starts_with("Bad state: ")) return std::string(text.substr(11));
  // "Exception: ", "HttpException: ", "FormatException: ", ...
  const size_t colon = text.find("Exception: ");
  if (colon != std::string_view::npos &&
      std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(colon),
                  [](char c) { return g_ascii_isalpha(c); })) {
    return std::string(text.substr(colon + 11));
  }
  return std::string(text);
}

int usageError(const std::string& command, const std::string& message) {
  printText(stderr, "zelkctl " + command + ": " + message);
  std::fputs("Try 'zelkctl --help'.\n", stderr);
  return kExitUsage;
}

int fail(const std::string& command, const std::string& message) {
  printText(stderr, "zelkctl " + command + ": " + errorMessage(message));
  return kExitNothing;
}

namespace {

// "\x1b" for C0 and DEL ("\u007f" in JSON), "\u0080".."\u009f" for C1.
std::string escapeControls(std::string_view text, bool json) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    char buffer[8];
    if ((c < 0x20 && c != '\t') || c == 0x7f) {
      std::snprintf(buffer, sizeof buffer, json ? "\\u%04x" : "\\x%02x", c);
      out += buffer;
    } else if (c == 0xc2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned char>(text[++i]));
      out += buffer;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

std::string terminalSafe(std::string_view text) {
  return escapeControls(utf8::makeValid(text), false);
}

void printText(FILE* out, std::string_view text) {
  const std::string line = terminalSafe(text);
  std::fwrite(line.data(), 1, line.size(), out);
  std::fputc('\n', out);
}

void printJson(const nlohmann::ordered_json& value) {
  // The writer escapes C0 itself; what is left to escape is DEL and C1.
  const std::string line = escapeControls(
      value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace), true);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

namespace {

int help(FILE* out) {
  auto list = commands();
  std::sort(list.begin(), list.end(),
            [](const Command& a, const Command& b) { return a.name < b.name; });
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
  // Standard output carries results only, one JSON line each: GLib's debug
  // and info lines (G_MESSAGES_DEBUG) go with the errors.
  g_log_writer_default_set_use_stderr(TRUE);
  if (argc < 2) return help(stderr);
  const std::string name = argv[1];
  if (name == "--help" || name == "-h" || name == "help") return help(stdout);
  // Messages in the terminal's language; the store's choice replaces it once opened.
  zelk::L10n::instance().resolve();
  for (const auto& c : commands()) {
    if (c.name != name) continue;
    const int status = c.run(std::vector<std::string>(argv + 2, argv + argc));
    zelk::KvStore::flushInstance();  // the command's last change is on disk before it ends
    return status;
  }
  printText(stderr, "zelkctl: unknown command: " + name);
  return help(stderr);
}
