#include "platform/SystemError.h"

#include <gtest/gtest.h>

namespace sp = sentrava::platform;

TEST(SystemError, CodeThenTheLibrarysDescription) {
  EXPECT_EQ("(error 2) No such file or directory", sp::systemErrorText(2));
  EXPECT_EQ("(error 0) Success", sp::systemErrorText(0));
  EXPECT_EQ("(error 99999)", sp::systemErrorText(99999));
  EXPECT_EQ("(error 4294967295)", sp::systemErrorText(0xFFFFFFFFul));
  EXPECT_EQ("(error 2147483648)", sp::systemErrorText(0x80000000ul));  // above INT32_MAX
}
