#include "platform/Folders.h"

#include "OsTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace sp = sentrava::platform;
using ostest::EnvGuard;

TEST(Folders, FollowXdgAndHome) {
  EnvGuard a("XDG_DATA_HOME"), b("HOME"), c("XDG_VIDEOS_DIR");
  setenv("HOME", "/home/ann", 1);
  setenv("XDG_DATA_HOME", "/data", 1);
  EXPECT_EQ("/data/sentrava/Local", sp::localAppDataFolder());
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ("/home/ann/.local/share/sentrava/Local", sp::localAppDataFolder());
  setenv("XDG_DATA_HOME", "relative", 1);  // not absolute: ignored, as XDG says
  EXPECT_EQ("/home/ann/.local/share/sentrava/Local", sp::localAppDataFolder());
  unsetenv("XDG_VIDEOS_DIR");
  EXPECT_EQ("/home/ann/Videos", sp::videosFolder());
  setenv("XDG_VIDEOS_DIR", "/media/v", 1);
  EXPECT_EQ("/media/v", sp::videosFolder());
}

TEST(Folders, ProgramFolderIsTheExecutablesFolder) {
  char path[4096];
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  ASSERT_GT(length, 0);
  std::string exe(path, static_cast<size_t>(length));
  EXPECT_EQ(exe.substr(0, exe.rfind('/')), sp::programFolder());
  sp::overrideProgramFolder("/opt/x");
  EXPECT_EQ("/opt/x", sp::programFolder());
  sp::overrideProgramFolder("");
  EXPECT_EQ(exe.substr(0, exe.rfind('/')), sp::programFolder());
}
