/*
 * Builds the block as one libnftables JSON transaction and runs it, removes it, or asks whether it
 * is in place. rules() gives the statements for a chain in order, blockDocument() wraps them in
 * commands for the output and forward chains, and run() hands commands to a fresh nft context and
 * turns a refusal into a GrantError. Nothing is remembered between calls: blocked() asks nftables
 * itself.
 */
#include "helper/firewall.hpp"

#include <nftables/libnftables.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "core/services/xray/helper_interface.hpp"
#include "helper/core_store.hpp"

namespace zelk::helper {
namespace {

using nlohmann::json;

const json kTable = {{"family", "inet"}, {"name", kTableName}};

json match(json left, json right) {
  return {{"match", {{"op", "=="}, {"left", std::move(left)}, {"right", std::move(right)}}}};
}
json meta(const char* key) {
  return {{"meta", {{"key", key}}}};
}
json payload(const char* protocol, const char* field) {
  return {{"payload", {{"protocol", protocol}, {"field", field}}}};
}
json set(json items) {
  return {{"set", std::move(items)}};
}
json prefix(const char* address, int length) {
  return {{"prefix", {{"addr", address}, {"len", length}}}};
}
const json kAccept = {{"accept", nullptr}};

json rule(std::initializer_list<json> statements) {
  json list = json::array();
  // Appending one by one keeps the result an array even for a single statement, as in the closing
  // reject.
  for (const json& statement : statements) list.push_back(statement);
  return list;
}

// The statements of each rule, in the order the chains hold them.
std::vector<json> rules(bool allowLocalNetwork) {
  std::vector<json> list{
      rule({match(meta("oifname"), "lo"), kAccept}),
      rule({match(meta("oifname"), kTunDevice), kAccept}),
      rule({match(meta("mark"), kCoreSocketMark), kAccept}),
      // Names resolved anywhere but inside the tunnel would tell the uplink
      // where the user goes.
      rule(
          {match(payload("udp", "dport"), set(json::array({53, 853}))), json{{"reject", nullptr}}}),
      rule({match(payload("tcp", "dport"), set(json::array({53, 853}))),
            json{{"reject", {{"type", "tcp reset"}}}}}),
      // The uplink keeps its address and its neighbours.
      rule({match(payload("udp", "sport"), 68), match(payload("udp", "dport"), 67), kAccept}),
      rule({match(payload("udp", "sport"), 546), match(payload("udp", "dport"), 547), kAccept}),
      rule({match(payload("icmpv6", "type"),
                  set(json::array({"nd-router-solicit", "nd-router-advert", "nd-neighbor-solicit",
                                   "nd-neighbor-advert"}))),
            kAccept}),
  };
  if (allowLocalNetwork) {
    list.push_back(
        rule({match(payload("ip", "daddr"),
                    set(json::array({prefix("10.0.0.0", 8), prefix("172.16.0.0", 12),
                                     prefix("192.168.0.0", 16), prefix("169.254.0.0", 16),
                                     prefix("224.0.0.0", 24), "255.255.255.255"}))),
              kAccept}));
    list.push_back(rule(
        {match(payload("ip6", "daddr"),
               set(json::array({prefix("fc00::", 7), prefix("fe80::", 10), prefix("ff02::", 16)}))),
         kAccept}));
  }
  // Must stay last: it has no match, so it ends whatever got this far and the chain's accept
  // policy lets nothing more out. The icmpx type answers IPv4 and IPv6 with one statement.
  list.push_back(rule({json{{"reject", {{"type", "icmpx"}, {"expr", "admin-prohibited"}}}}}));
  return list;
}

// Runs one transaction; throws with nftables' own message.
void run(const json& commands) {
  std::unique_ptr<nft_ctx, void (*)(nft_ctx*)> nft(nft_ctx_new(NFT_CTX_DEFAULT), nft_ctx_free);
  if (!nft) throw GrantError(kErrorFirewall, "nftables is not available");
  // This libnftables reads JSON input only when it writes JSON.
  nft_ctx_output_set_flags(nft.get(), NFT_CTX_OUTPUT_JSON);
  nft_ctx_buffer_output(nft.get());
  nft_ctx_buffer_error(nft.get());
  const std::string text = json{{"nftables", commands}}.dump();
  if (nft_run_cmd_from_buffer(nft.get(), text.c_str()) != 0) {
    // The text lives in the context's buffer, so it is copied before the context is freed.
    std::string message = nft_ctx_get_error_buffer(nft.get());
    while (!message.empty() && message.back() == '\n') message.pop_back();
    throw GrantError(kErrorFirewall, "nftables refused the table: " + message);
  }
}

// "add" then "delete" of the table: removes ours whether or not it is there.
json removal() {
  // Deleting a table that does not exist is an error, which the add before it prevents.
  return json::array({{{"add", {{"table", kTable}}}}, {{"delete", {{"table", kTable}}}}});
}

}  // namespace

std::string Firewall::blockDocument(bool allowLocalNetwork) {
  // Removal and rebuilding share one transaction. Without the local network it holds 23 commands:
  // 3 for the table, then a chain and 9 rules for each of two hooks.
  json commands = removal();
  commands.push_back({{"add", {{"table", kTable}}}});
  for (const char* hook : {"output", "forward"}) {
    // In a chain object "name" is the chain's own, so the table's name moves to "table".
    json chain = kTable;
    chain.erase("name");
    chain["table"] = kTableName;
    chain["name"] = hook;
    chain["type"] = "filter";
    chain["hook"] = hook;
    chain["prio"] = 0;
    chain["policy"] = "accept";
    commands.push_back({{"add", {{"chain", chain}}}});
    for (json& expr : rules(allowLocalNetwork)) {
      commands.push_back({{"add",
                           {{"rule",
                             {{"family", "inet"},
                              {"table", kTableName},
                              {"chain", hook},
                              {"expr", std::move(expr)}}}}}});
    }
  }
  return json{{"nftables", commands}}.dump();
}

void Firewall::block(bool allowLocalNetwork) {
  // Going through blockDocument() makes what it returns exactly what runs; run() adds the
  // "nftables" wrapper again, so it is taken off here.
  run(json::parse(blockDocument(allowLocalNetwork))["nftables"]);
}

void Firewall::unblock() {
  run(removal());
}

bool Firewall::blocked() {
  std::unique_ptr<nft_ctx, void (*)(nft_ctx*)> nft(nft_ctx_new(NFT_CTX_DEFAULT), nft_ctx_free);
  if (!nft) return false;
  nft_ctx_buffer_output(nft.get());
  nft_ctx_buffer_error(nft.get());
  // A plain text command, so this context has no JSON flag. Listing a table that is not there
  // fails, which gives false.
  const std::string command = std::string("list table inet ") + kTableName;
  return nft_run_cmd_from_buffer(nft.get(), command.c_str()) == 0;
}

}  // namespace zelk::helper
