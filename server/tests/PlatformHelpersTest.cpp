#include "server/api/ValueConversions.h"
#include "server/platform/PlatformHelpers.h"

#include "common/FileUtil.h"
#include "platform/Files.h"

#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <set>
#include <stdexcept>
#include <unistd.h>

using namespace quorvinapi;

TEST(ValueConversions, Tables) {
  const struct {
    const char* name;
    int (*convert)(int);
    std::vector<std::pair<int, int>> pairs;
  } tables[] = {
      {"sourceEvent",
       convertSourceEvent,
       {{1, 2},
        {2, 0},
        {3, 4},
        {4, 3},
        {5, 1},
        {6, 5},
        {7, 6},
        {0, -1},
        {8, -1},
        {-1, -1},
        {INT_MIN, -1}}},
      {"sourceState",
       convertSourceState,
       {{0, 6},
        {1, -1},
        {2, 0},
        {3, 1},
        {4, 2},
        {5, 3},
        {6, 4},
        {7, 6},
        {8, 5},
        {9, 6},
        {10, 5},
        {11, -1},
        {-1, -1}}},
      {"triState", convertTriState, {{-1, -1}, {0, 0}, {1, 1}, {2, -1}, {-2, -1}}},
      {"zeroToSix", convertZeroToSix, {{0, 0}, {3, 3}, {6, 6}, {7, -1}, {-1, -1}}},
      {"oneToThree", convertOneToThree, {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 0}, {6, 0}, {-1, 0}}},
      {"oneToFour", convertOneToFour, {{0, 0}, {1, 1}, {4, 4}, {5, 0}, {INT_MAX, 0}}},
      {"isOne", convertIsOne, {{1, 1}, {0, 0}, {2, 0}, {-1, 0}}},
      {"sessionMode", convertSessionMode, {{0, 0}, {1, 1}, {2, 3}, {3, 0}, {-1, 0}}},
  };
  for (const auto& table : tables)
    for (auto [in, out] : table.pairs)
      EXPECT_EQ(out, table.convert(in)) << table.name << "(" << in << ")";

  std::set<std::string> texts;
  for (int kind : {0, 1, 2, 3}) texts.insert(sessionKindText(kind));
  EXPECT_EQ(4u, texts.size());
  EXPECT_STREQ(sessionKindText(0), sessionKindText(4));
  EXPECT_STREQ(sessionKindText(0), sessionKindText(-1));
}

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

TEST(InstallationCheck, LooksForTheMarkerFolder) {
  const std::string markers = RegistryInstallationChecker::markerPath("");
  ASSERT_EQ(getUserDataRoot() + "/Registry/Installed", markers);
  RegistryInstallationChecker checker;
  EXPECT_FALSE(checker.isInstalled(""));
  ASSERT_EQ(0, sentrava::platform::createFolders(markers + "/Player-2.1_x"));
  EXPECT_TRUE(checker.isInstalled(""));
  EXPECT_TRUE(checker.isInstalled("Player-2.1_x"));
  EXPECT_FALSE(checker.isInstalled("Player"));
  EXPECT_FALSE(checker.isInstalled("player-2.1_x"));
}

TEST(InstallationCheck, RefusesNamesThatLeaveTheFolder) {
  const std::string markers = RegistryInstallationChecker::markerPath("");
  // Folders that a crafted name could reach if it were joined as given.
  ASSERT_EQ(0, sentrava::platform::createFolders(markers + "/../Outside"));
  ASSERT_EQ(0, sentrava::platform::createFolders(markers + "/Inner/Deep"));
  RegistryInstallationChecker checker;
  for (const char* name : {"../Outside", "..", "Inner/Deep", "/tmp", "Inner/../Inner", "a b",
                           "x\ny", "..Outside", "Inner\\Deep", "caf\xc3\xa9"}) {
    EXPECT_EQ("", RegistryInstallationChecker::markerPath(name)) << name;
    EXPECT_FALSE(checker.isInstalled(name)) << name;
  }
  EXPECT_TRUE(checker.isInstalled("Inner"));
}

TEST(ComputerName, UpperCaseHostNameOfAtMostFifteen) {
  char host[256] = {};
  ASSERT_EQ(0, gethostname(host, sizeof host - 1));
  std::string expected(host);
  expected = expected.substr(0, 15);
  for (char& c : expected) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(expected, getComputerName());
}
