#include "platform/ProcessArchitecture.h"

#include <gtest/gtest.h>

namespace sp = sentrava::platform;

TEST(ProcessArchitecture, A64BitBuildIsNot32BitOn64Bit) {
  EXPECT_FALSE(sp::is32BitProcessOn64BitSystem());  // a 64-bit build
}
