#include "CommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

CommandLine parse(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "ArvencoSentrava");
  std::vector<const char*> argv;
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  return parseCommandLine(static_cast<int>(argv.size()), argv.data());
}

struct Case {
  std::vector<std::string> arguments;
  std::string brand;
  int port;
  int securePort;
  bool flag;
};

}  // namespace

TEST(CommandLine, ReadsTheSwitchesAndSkipsTheRest) {
  const Case cases[] = {
      {{"-b", "x", "-p", "1", "-sp", "2"}, "x", 1, 2, false},
      {{"-deactivate", "-sp", "2", "-b", "x", "-p", "1"}, "x", 1, 2, true},
      {{"stray", "-b", "x", "--", "-p", "+7", "other", "-sp", "-3"}, "x", 7, -3, false},
      // A value that does not convert is skipped; an earlier good value stays.
      {{"-b", "x", "-p", "5", "-p", "five", "-sp", "2"}, "x", 5, 2, false},
      {{"-b", "x", "-p", "12abc", "-sp", " 2"}, "x", 0, 0, false},
      {{"-p", "+-4", "-sp", "99999999999"}, "", 0, 0, false},
      // A switch given twice takes its last good value; matching is exact.
      {{"-b", "a", "-b", "b", "-B", "c", "-p1", "-p", "3", "-sp", "4"}, "b", 3, 4, false},
      // A value switch as the last argument has no value: it changes nothing.
      {{"-b", "x", "-p", "1", "-sp"}, "x", 1, 0, false},
      {{"-p", "1", "-sp", "2", "-b"}, "", 1, 2, false},
      {{"-b", "x", "-sp", "2", "-p"}, "x", 0, 2, false},
      // The switch name is a value when it stands where a value goes.
      {{"-b", "-deactivate", "-p", "1", "-sp", "2"}, "-deactivate", 1, 2, false},
  };
  for (const Case& c : cases) {
    CommandLine line = parse(c.arguments);
    std::string shown;
    for (const std::string& a : c.arguments) shown += "[" + a + "]";
    EXPECT_EQ(c.brand, line.brand) << shown;
    EXPECT_EQ(c.port, line.port) << shown;
    EXPECT_EQ(c.securePort, line.securePort) << shown;
    EXPECT_EQ(c.flag, line.flag) << shown;
  }
}

TEST(CommandLine, NeedsABrandAndBothPorts) {
  EXPECT_TRUE(parse({"-b", "x", "-p", "1", "-sp", "2"}).complete());
  EXPECT_FALSE(parse({"-p", "1", "-sp", "2"}).complete());
  EXPECT_FALSE(parse({"-b", "", "-p", "1", "-sp", "2"}).complete());
  EXPECT_FALSE(parse({"-b", "x", "-p", "0", "-sp", "2"}).complete());
  EXPECT_FALSE(parse({"-b", "x", "-p", "1", "-sp", "zero"}).complete());
  EXPECT_FALSE(parse({}).complete());
}
