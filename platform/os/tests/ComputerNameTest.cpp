#include "platform/ComputerName.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <unistd.h>

namespace sp = sentrava::platform;

TEST(ComputerName, UpperCaseHostNameOfAtMostFifteen) {
  char host[256] = {};
  ASSERT_EQ(0, gethostname(host, sizeof host - 1));
  std::string expected(host);
  expected = expected.substr(0, 15);
  for (char& c : expected) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(expected, sp::computerName());
}
