#include "platform/RegistryKey.h"

#include "platform/Files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace sp = sentrava::platform;

namespace {
std::string testRoot() {
  const char* root = std::getenv("SENTRAVA_TEST_ROOT");
  return std::string(root ? root : "/tmp") + "/registry";
}
}  // namespace

TEST(RegistryKey, AKeyIsAFolderPerNameBelowTheRegistryFolder) {
  const std::string root = testRoot();
  EXPECT_EQ(root + "/Registry", sp::registryKeyFolder(root, {}));
  EXPECT_EQ(root + "/Registry/Installed/Player-2.1_x",
            sp::registryKeyFolder(root, {"Installed", "Player-2.1_x"}));
  EXPECT_FALSE(sp::registryKeyExists(root, {"Installed"}));
  ASSERT_EQ(0, sp::createFolders(root + "/Registry/Installed/Player"));
  EXPECT_TRUE(sp::registryKeyExists(root, {"Installed"}));
  EXPECT_TRUE(sp::registryKeyExists(root, {"Installed", "Player"}));
  EXPECT_FALSE(sp::registryKeyExists(root, {"Installed", "player"}));
  std::ofstream(root + "/Registry/Installed/File") << "x";
  EXPECT_FALSE(sp::registryKeyExists(root, {"Installed", "File"}));  // not a folder
}

TEST(RegistryKey, NamesThatAreNotOneFolderNameAreRefused) {
  const std::string root = testRoot();
  ASSERT_EQ(0, sp::createFolders(root + "/Registry/Installed"));
  for (const std::string& name :
       {std::string(), std::string("."), std::string(".."), std::string("a/b"), std::string("/tmp"),
        std::string("a\0b", 3)}) {
    EXPECT_EQ("", sp::registryKeyFolder(root, {"Installed", name})) << name;
    EXPECT_FALSE(sp::registryKeyExists(root, {"Installed", name})) << name;
  }
  EXPECT_EQ("", sp::registryKeyFolder("", {"Installed"}));  // no data root
  EXPECT_EQ("", sp::registryKeyFolder(root, {"..", "Registry"}));
}
