// The files a CTest fixture step makes for a test program. The step's output folder reaches
// the program in an environment variable that the program's CTest entry sets, and CTest runs
// the step before the program. A test that needs such a file therefore fails when the file is
// not there (a fault of the step or of the machine), and so does a run outside CTest, where no
// step ran: a missing fixture is never a skip or a pass.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace codectest {

// The folder named by the environment variable `variable`; empty when it is not set.
inline std::string fixtureFolder(const char* variable) {
  const char* folder = std::getenv(variable);
  return folder ? folder : "";
}

// Success when the file `name` can be read in the folder of `variable`; else a failure that
// says what is missing.
inline ::testing::AssertionResult fixtureFilePresent(const char* variable,
                                                     const std::string& name) {
  const std::string folder = fixtureFolder(variable);
  if (folder.empty())
    return ::testing::AssertionFailure()
           << variable << " is not set: run the test through ctest, which makes its fixtures";
  if (!std::ifstream(folder + "/" + name).good())
    return ::testing::AssertionFailure()
           << "fixture " << name << " is missing in " << folder << " (" << variable << ")";
  return ::testing::AssertionSuccess();
}

// The whole file at `path` (empty when it cannot be read), in one read: a character at a time
// through the stream buffer took seconds for large reference pictures in a test program built
// without optimisation.
inline std::vector<uint8_t> readFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::vector<uint8_t> bytes;
  const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
  if (size <= 0) return bytes;
  bytes.resize(static_cast<size_t>(size));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), size);
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

}  // namespace codectest

// Ends the current test (or SetUp) with a failure when the fixture file is not there.
#define CODECTEST_REQUIRE_FIXTURE(variable, name)                        \
  do {                                                                   \
    const ::testing::AssertionResult codectestPresent_ =                 \
        ::codectest::fixtureFilePresent((variable), (name));             \
    if (!codectestPresent_) GTEST_FAIL() << codectestPresent_.message(); \
  } while (0)
