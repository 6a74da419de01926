#pragma once
// The streams made by scripts/make_stream_fixtures.sh for this build tree (the CTest fixture
// "engine_streams"), found through ENGINE_FIXTURES. A missing stream fails the test.

#include <cstdint>
#include <string>
#include <vector>

namespace enginetest {

std::string fixturesRoot();
// The full path of a stream file below the root; fails the calling test when it is missing.
std::string fixturePath(const std::string& relative);
std::vector<uint8_t> readFile(const std::string& path);
std::string readText(const std::string& path);

// The fields of one line separated by `separator`.
std::vector<std::string> splitFields(const std::string& line, char separator = '\t');

// Runs a program (found on PATH, argv[0]) and returns its standard output.
std::string runProgram(const std::vector<std::string>& argv);
// Runs a python3 program (a text) with arguments and returns its standard output.
std::string runPython(const std::string& program, const std::vector<std::string>& args = {});
// Writes bytes to a new file in the test's temporary folder and returns its path.
std::string writeTempFile(const std::vector<uint8_t>& bytes, const std::string& suffix);

}  // namespace enginetest
