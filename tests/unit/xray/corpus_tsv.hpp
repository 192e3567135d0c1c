#pragma once
// Reads a third-party corpus table at test time: one row per line, cells
// separated by tabs, the first line naming the columns.
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace zelk::test {

using CorpusRow = std::map<std::string, std::string>;

// The rows of ZELK_CORPUS_DIR/<name> (tests/data/corpus), or nothing when it cannot be read.
inline std::optional<std::vector<CorpusRow>> readCorpusTable(const std::string& name) {
  std::ifstream in(std::string(ZELK_CORPUS_DIR) + "/" + name);
  if (!in) return std::nullopt;
  const auto cells = [](const std::string& line) {
    std::vector<std::string> out;
    std::stringstream stream(line);
    std::string cell;
    while (std::getline(stream, cell, '\t')) out.push_back(cell);
    if (!line.empty() && line.back() == '\t') out.emplace_back();
    return out;
  };
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  const auto header = cells(line);
  std::vector<CorpusRow> rows;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    const auto values = cells(line);
    CorpusRow row;
    for (size_t i = 0; i < header.size(); ++i) row[header[i]] = i < values.size() ? values[i] : "";
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace zelk::test
