// zelkctl: a command-line companion over the core library, for people who want
// to see why a link or a subscription does not import, and for scripts.
#include <cstdio>
#include <cstring>
#include <string>

namespace {

int usage(FILE* out) {
  std::fputs(
      "Usage: zelkctl COMMAND [OPTIONS]\n"
      "Commands are added as the features that back them land.\n",
      out);
  return out == stdout ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage(stderr);
  if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) return usage(stdout);
  std::fprintf(stderr, "zelkctl: unknown command: %s\n", argv[1]);
  return usage(stderr);
}
