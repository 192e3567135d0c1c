// Runs the third-party corpus (links, subscription bodies and response
// headers written by other people's software) through our readers. The rows
// stay in the corpus folder; this file only checks what must hold for every
// one of them, plus how many servers each whole body gives.
#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "core/features/keys/key_parser.hpp"
#include "core/features/profiles/flag_emoji.hpp"
#include "core/features/profiles/profile_factory.hpp"
#include "core/features/subscriptions/subscription_headers.hpp"
#include "core/utils/base64.hpp"
#include "core/utils/text.hpp"
#include "core/utils/uri.hpp"
#include "support/profile_factory_test_access.hpp"

namespace zelk {
namespace {

namespace fs = std::filesystem;

std::string corpusPath(const std::string& name) {
  return std::string(ZELK_CORPUS_DIR) + "/" + name;
}

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Rows of a TSV file without its header line, split at tabs.
std::vector<std::vector<std::string>> readTsv(const std::string& name) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(readAll(corpusPath(name)));
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::vector<std::string> cells;
    size_t start = 0;
    for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
      cells.push_back(line.substr(start, tab - start));
    }
    cells.push_back(line.substr(start));
    rows.push_back(std::move(cells));
  }
  return rows;
}

#define REQUIRE_CORPUS() \
  ASSERT_TRUE(fs::exists(corpusPath("links.tsv"))) << "no corpus at " ZELK_CORPUS_DIR

bool idIsSafe(const std::string& id) {
  for (const char c : id) {
    if (!(g_ascii_isalnum(c) || c == '_' || c == '-')) return false;
  }
  return !id.empty();
}

// What holds for every profile, whatever the link.
void expectSound(const Profile& p, const std::string& input) {
  EXPECT_FALSE(p.host.empty()) << input;
  EXPECT_GT(p.port, 0) << input;
  EXPECT_TRUE(idIsSafe(p.id)) << p.id;
  EXPECT_NE(input.find(p.rawKey), std::string::npos) << p.rawKey;
  EXPECT_EQ(p.serverName, p.name);
  EXPECT_FALSE(displayNameFor(p).empty());
  const auto code = countryCodeFor(p);
  if (code) {
    EXPECT_EQ(code->size(), 2u);
  }
  EXPECT_EQ(Profile::fromJson(p.toJson()), p);
}

TEST(Corpus, EveryLink) {
  REQUIRE_CORPUS();
  const auto rows = readTsv("links.tsv");
  ASSERT_GT(rows.size(), 100u);
  size_t built = 0;
  for (const auto& row : rows) {
    const std::string& link = row[0];
    const ParsedKey key = KeyParser::parse(link);
    const auto profiles = ProfileFactory::fromAllKeys(link, {.subscriptionId = "s1"});
    ASSERT_LE(profiles.size(), 1u) << link;
    if (!profiles.empty()) {
      ++built;
      EXPECT_NE(key.type, KeyType::unknown) << link;
      expectSound(profiles[0], link);
      EXPECT_TRUE(profiles[0].id.starts_with("s1-")) << link;
    }
  }
  // Most rows are servers that import; the others are ours to refuse
  // (no explicit port, VMess in URI form, other schemes).
  EXPECT_GT(built, rows.size() / 2);
}

TEST(Corpus, EveryBody) {
  REQUIRE_CORPUS();
  // Our expectation for each whole body: how many servers it gives.
  const std::map<std::string, size_t> expected = {
      {"happ_doc_example.plain.txt", 1},  // a routing line, a broken VMess and one VLESS
      {"incy_doc_mixed.plain.txt", 2},
      {"incy_doc_plain.plain.txt", 2},  // socks, wireguard and a VMess without port skipped
      {"libxray_clash.base64.txt", 0},  // YAML is not a list of links
      {"libxray_clash.yaml", 0},
      {"libxray_one_link.base64url_nopad.txt", 1},
      {"libxray_text_before_links.plain.txt", 1},
      {"libxray_two_links.base64.txt", 2},
      {"nginx_404.html", 0},
      {"nginx_502.html", 0},
      {"tvc_hy2.base64.txt", 1},
      {"tvc_ss.plain.txt", 28},
      {"tvc_tuic.plain.txt", 4},
      {"v2rayn_singbox_full.json", 0},
      {"v2rayn_xray_full.json", 0},
  };
  size_t seen = 0;
  for (const auto& entry : fs::directory_iterator(corpusPath("bodies"))) {
    const std::string name = entry.path().filename();
    const std::string body = readAll(entry.path());
    const auto profiles = ProfileFactory::fromAllKeys(body, {.subscriptionId = "s9"});
    const auto decoded = ProfileFactoryTestAccess::tryDecodeBase64(body);
    for (const auto& p : profiles) expectSound(p, decoded ? *decoded : body);
    if (const auto it = expected.find(name); it != expected.end()) {
      ++seen;
      EXPECT_EQ(profiles.size(), it->second) << name;
    }
  }
  EXPECT_EQ(seen, expected.size());
}

TEST(Corpus, EveryHeaderSet) {
  REQUIRE_CORPUS();
  std::map<std::string, HeaderList> sets;
  for (const auto& row : readTsv("headers.tsv")) {
    if (row.size() >= 3) sets[row[0]].emplace_back(row[1], row[2]);
  }
  ASSERT_GT(sets.size(), 10u);
  for (const auto& [name, headers] : sets) {
    try {
      const auto meta = SubscriptionMeta::fromHeaders(headers);
      EXPECT_EQ(SubscriptionMeta::fromJson(meta.toJson()), meta) << name;
    } catch (const std::range_error&) {
      // an expiry beyond any date; the fetch reports it
    }
  }
}

TEST(Corpus, EveryRoutingValueDecodesOrNot) {
  REQUIRE_CORPUS();
  for (const auto& row : readTsv("routing.tsv")) {
    const std::string_view value = text::trim(row[0]);
    const size_t slash = value.rfind('/');
    const auto decoded = decodeBase64Flexible(value.substr(slash == value.npos ? 0 : slash + 1));
    if (decoded) {
      EXPECT_TRUE(g_utf8_validate(decoded->data(), static_cast<gssize>(decoded->size()), nullptr));
    }
  }
}

}  // namespace
}  // namespace zelk
