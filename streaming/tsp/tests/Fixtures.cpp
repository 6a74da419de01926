#include "Fixtures.h"

#include "codectest/FixtureFiles.h"

#include <fstream>
#include <iterator>
#include <sstream>

namespace tsp_test {

std::string fixtureDir() { return codectest::fixtureFolder("TSP_FIXTURES"); }

std::string fixturePath(const std::string& name) { return fixtureDir() + "/" + name; }

bool fixtureExists(const std::string& name) { return std::ifstream(fixturePath(name)).good(); }

std::vector<uint8_t> readFile(const std::string& path) { return codectest::readFileBytes(path); }

nlohmann::json probe(const std::string& stem) {
  std::ifstream in(fixturePath(stem + ".json"));
  return nlohmann::json::parse(in);
}

std::map<int, int> probedStreamTypes(const std::string& stem) {
  std::ifstream in(fixturePath(stem + ".types"));
  std::map<int, int> types;
  std::string pid, type;
  while (in >> pid >> type) types[std::stoi(pid, nullptr, 16)] = std::stoi(type, nullptr, 16);
  return types;
}

std::pair<int64_t, int64_t> ratio(const std::string& text) {
  const size_t colon = text.find_first_of(":/");
  return {std::stoll(text.substr(0, colon)), std::stoll(text.substr(colon + 1))};
}

}  // namespace tsp_test
