#include "common/WindowsHelpers.h"

#include <gtest/gtest.h>

TEST(WindowsHelpers, DpiAnswersAndErrorTexts) {
  unsigned x = 0, y = 0;
  EXPECT_TRUE(monitorDpi(0, &x, &y));
  EXPECT_EQ(96u, x);
  EXPECT_EQ(96u, y);
  EXPECT_FALSE(monitorDpi(0, &x, nullptr));
  EXPECT_TRUE(systemDpi(&x, &y));
  EXPECT_EQ(96u, x);
  float sx = 0, sy = 0;
  windowDpiScale(0, &sx, &sy);
  EXPECT_EQ(1.0f, sx);
  EXPECT_EQ(1.0f, sy);
  int level = 5;
  EXPECT_FALSE(processDpiLevel(0, &level));
  EXPECT_EQ(0, level);
  EXPECT_FALSE(queryCurrentProcessFlag());  // a 64-bit build

  EXPECT_EQ("(error 2) No such file or directory", windowsErrorText(2));
  EXPECT_EQ("(error 0) Success", windowsErrorText(0));
  EXPECT_EQ("(error 99999)", windowsErrorText(99999));
  EXPECT_EQ("(error 4294967295)", windowsErrorText(0xFFFFFFFFul));

  int object = 0;
  EXPECT_TRUE(setLowIntegrityLabel(&object, kKernelObject));
  EXPECT_FALSE(setLowIntegrityLabel(nullptr, kKernelObject));
}
