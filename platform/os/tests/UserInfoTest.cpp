#include "platform/UserInfo.h"

#include "OsTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace sp = sentrava::platform;
using ostest::EnvGuard;

TEST(UserName, PrefersUsernameThenUserThenPasswordDatabase) {
  EnvGuard a("USERNAME"), b("USER");
  setenv("USERNAME", "ann", 1);
  setenv("USER", "bob", 1);
  EXPECT_EQ("ann", sp::userName());
  unsetenv("USERNAME");
  EXPECT_EQ("bob", sp::userName());
  unsetenv("USER");
  passwd* entry = getpwuid(geteuid());
  ASSERT_NE(nullptr, entry);
  EXPECT_EQ(entry->pw_name, sp::userName());
}
