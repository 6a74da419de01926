// The test-support child runner: what the tests that start helper programs rely on.
#include "ChildProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace sp = sentrava::platform;

TEST(ChildProcess, AnExtraEntryReplacesTheInheritedOneOfItsName) {
  ASSERT_EQ(0, setenv("SENTRAVA_CHILD_PROBE", "inherited", 1));
  sp::ChildProcess child;
  ASSERT_TRUE(child.start({"/bin/sh", "-c", "echo \"$SENTRAVA_CHILD_PROBE,$SENTRAVA_CHILD_NEW\""},
                          {"SENTRAVA_CHILD_PROBE=given", "SENTRAVA_CHILD_NEW=added"}));
  EXPECT_EQ("given,added", child.readLine(10000));
  EXPECT_EQ(0, child.wait(10000));
  unsetenv("SENTRAVA_CHILD_PROBE");
}

TEST(ChildProcess, WithoutExtraEntriesTheChildInheritsTheEnvironment) {
  ASSERT_EQ(0, setenv("SENTRAVA_CHILD_PROBE", "inherited", 1));
  sp::ChildProcess child;
  ASSERT_TRUE(child.start({"/bin/sh", "-c", "echo \"$SENTRAVA_CHILD_PROBE\""}));
  EXPECT_EQ("inherited", child.readLine(10000));
  EXPECT_EQ(0, child.wait(10000));
  unsetenv("SENTRAVA_CHILD_PROBE");
}
