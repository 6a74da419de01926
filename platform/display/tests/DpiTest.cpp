#include "platform/Dpi.h"

#include <gtest/gtest.h>

namespace sp = sentrava::platform;

TEST(Dpi, EveryMonitorAndWindowIs96AndNoProcessIsAware) {
  unsigned x = 0, y = 0;
  EXPECT_TRUE(sp::monitorDpi(nullptr, &x, &y));
  EXPECT_EQ(96u, x);
  EXPECT_EQ(96u, y);
  EXPECT_FALSE(sp::monitorDpi(nullptr, &x, nullptr));
  EXPECT_FALSE(sp::monitorDpi(nullptr, nullptr, &y));
  int window = 0;
  EXPECT_EQ(96u, sp::windowDpi(&window));
  int level = 5;
  EXPECT_FALSE(sp::processDpiAwareness(&window, &level));
  EXPECT_EQ(0, level);
  EXPECT_FALSE(sp::processDpiAwareness(nullptr, nullptr));
}
