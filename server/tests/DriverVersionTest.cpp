#include "server/platform/DriverVersion.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using namespace quorvinapi;

TEST(DriverVersion, ReadsAndOrders) {
  const DriverVersion version("21.20.16.4534");
  EXPECT_EQ(DriverVersion(21, 20, 16, 4534), version);
  EXPECT_TRUE(version < DriverVersion(21, 20, 17, 0));
  EXPECT_FALSE(DriverVersion(21, 20, 17, 0) < version);
  EXPECT_FALSE(version < version);
  EXPECT_TRUE(DriverVersion(1, 99, 99, 99) < DriverVersion(2, 0, 0, 0));
  EXPECT_TRUE(DriverVersion(2, 0, 0, 1) < DriverVersion(2, 0, 1, 0));
  EXPECT_EQ(DriverVersion(4294967295u, 0, 1, 2), DriverVersion("4294967295_0,1x2"));
  EXPECT_EQ(DriverVersion(1, 2, 3, 4), DriverVersion("1.2.3.4 (beta)"));

  for (const char* bad :
       {"21.20.16", "", "1.2.3.", "a.b.c.d", "1..2.3.4", "-1.2.3.4", "4294967296.0.0.0", "1.2.3"}) {
    try {
      DriverVersion{std::string(bad)};
      ADD_FAILURE() << bad << " was read";
    } catch (const std::invalid_argument& error) {
      EXPECT_STREQ("Bad version format", error.what()) << bad;
    }
  }
}
