#include "server/platform/InstallationChecker.h"

#include "common/FileUtil.h"
#include "platform/Files.h"

#include <gtest/gtest.h>

#include <string>

using namespace quorvinapi;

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
                           "x\ny", "..Outside", "Inner\\Deep", "caf\xc3\xa9", "."}) {
    EXPECT_EQ("", RegistryInstallationChecker::markerPath(name)) << name;
    EXPECT_FALSE(checker.isInstalled(name)) << name;
  }
  EXPECT_TRUE(checker.isInstalled("Inner"));
}
