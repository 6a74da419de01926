// Access to the streams that scripts/fixtures/tsp-streams.sh makes at test time and to
// ffprobe's reading of them.
#pragma once

#include <nlohmann/json.hpp>

#include "codectest/FixtureFiles.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tsp_test {

// The fixture folder (TSP_FIXTURES), or empty when the tests run outside CTest.
std::string fixtureDir();
std::string fixturePath(const std::string& name);
bool fixtureExists(const std::string& name);
std::vector<uint8_t> readFile(const std::string& path);
// <name>.json: ffprobe's programs and streams.
nlohmann::json probe(const std::string& stem);
// <name>.types: PID to stream_type as ffmpeg's demuxer read the PMT.
std::map<int, int> probedStreamTypes(const std::string& stem);

// "num:den" as two integers.
std::pair<int64_t, int64_t> ratio(const std::string& text);

}  // namespace tsp_test

// Fails the test when the fixture is not there: outside CTest, or a stream the fixture step
// did not make (a shared sample it could not find included).
#define TSP_REQUIRE_FIXTURE(name) CODECTEST_REQUIRE_FIXTURE("TSP_FIXTURES", name)
