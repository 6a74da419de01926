// The files a CTest fixture step makes for a test program. The step's output folder reaches
// the program in an environment variable that the program's CTest entry sets, and CTest runs
// the step before the program. A test that needs such a file therefore fails when the file is
// not there (a fault of the step or of the machine), and so does a run outside CTest, where no
// step ran: a missing fixture is never a skip or a pass.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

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

}  // namespace codectest

// Ends the current test (or SetUp) with a failure when the fixture file is not there.
#define CODECTEST_REQUIRE_FIXTURE(variable, name)                        \
  do {                                                                   \
    const ::testing::AssertionResult codectestPresent_ =                 \
        ::codectest::fixtureFilePresent((variable), (name));             \
    if (!codectestPresent_) GTEST_FAIL() << codectestPresent_.message(); \
  } while (0)
