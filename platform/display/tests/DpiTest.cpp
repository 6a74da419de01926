#include "platform/Dpi.h"

#include <gtest/gtest.h>

namespace sp = sentrava::platform;

TEST(Dpi, EveryMonitorAndWindowIs96AndNoProcessIsAware) {
  unsigned x = 0, y = 0;
  EXPECT_TRUE(sp::monitorDpi(0, &x, &y));
  EXPECT_EQ(96u, x);
  EXPECT_EQ(96u, y);
  EXPECT_TRUE(sp::systemDpi(&x, &y));
  EXPECT_EQ(96u, x);
  EXPECT_FALSE(sp::monitorDpi(0, &x, nullptr));
  EXPECT_FALSE(sp::monitorDpi(0, nullptr, &y));
  EXPECT_FALSE(sp::systemDpi(nullptr, &y));
  EXPECT_EQ(96u, sp::windowDpi(7));
  int level = 5;
  EXPECT_FALSE(sp::processDpiAwareness(7, &level));
  EXPECT_EQ(0, level);
  EXPECT_FALSE(sp::processDpiAwareness(0, nullptr));
}

TEST(Dpi, TheScreenAndTheMonitorsAnswerTheirSettings) {
  sp::setSystemDpi(120);
  sp::setMonitorDpi(144);
  unsigned x = 0, y = 0;
  EXPECT_TRUE(sp::systemDpi(&x, &y));
  EXPECT_EQ(120u, x);
  EXPECT_EQ(120u, y);
  EXPECT_TRUE(sp::monitorDpi(3, &x, &y));
  EXPECT_EQ(144u, x);
  EXPECT_EQ(144u, y);
  sp::setSystemDpi(0);
  sp::setMonitorDpi(0);
  EXPECT_TRUE(sp::systemDpi(&x, &y));
  EXPECT_EQ(96u, x);
  EXPECT_TRUE(sp::monitorDpi(3, &x, &y));
  EXPECT_EQ(96u, x);
}
