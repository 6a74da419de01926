#include "server/platform/ComputerName.h"

#include "platform/ComputerName.h"

#include <gtest/gtest.h>

using namespace quorvinapi;

TEST(ComputerName, IsTheComputerNameOfThePlatform) {
  EXPECT_EQ(sentrava::platform::computerName(), getComputerName());
  EXPECT_LE(getComputerName().size(), 15u);
}
