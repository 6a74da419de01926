#include "platform/Files.h"
#include "platform/RouteTable.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace sp = sentrava::platform;

namespace {

// Route texts as the kernel writes them (captured from /proc/net/route, padded rows and all).
constexpr const char* kHeader =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT"
    "                                                       \n";
constexpr const char* kLanRow =
    "eth0\t0000A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0"
    "                                                                               \n";
constexpr const char* kLinkLocalRow =
    "eth0\t0000FEA9\t00000000\t0001\t0\t0\t1000\t0000FFFF\t0\t0\t0"
    "                                                                               \n";
constexpr const char* kDefaultRow =
    "eth0\t00000000\t0100A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0"
    "                                                                               \n";
// A default route through a device, as `ip route add default dev lo` makes it.
constexpr const char* kDeviceDefaultRow =
    "lo\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0"
    "                                                                               \n";

struct RouteCase {
  const char* name;
  std::string text;
  bool hasDefault;
};

std::string join(std::initializer_list<const char*> parts) {
  std::string text;
  for (const char* part : parts) text += part;
  return text;
}

std::string writeTemp(const std::string& name, const std::string& text) {
  std::string path = testing::TempDir() + "/" + name;
  EXPECT_EQ(sp::replaceFileContents(path, text.data(), text.size()), 0);
  return path;
}

}  // namespace

TEST(RouteTable, CapturedTextsGiveTheirDefaultRoute) {
  const RouteCase cases[] = {
      {"empty", "", false},
      {"header only", kHeader, false},
      {"rows without a default", join({kHeader, kLanRow, kLinkLocalRow}), false},
      {"a default only in the last row", join({kHeader, kLanRow, kLinkLocalRow, kDefaultRow}),
       true},
      {"a default first", join({kHeader, kDefaultRow, kLanRow}), true},
      {"a device default", join({kHeader, kDeviceDefaultRow}), true},
      {"last row without its line feed",
       join({kHeader, kLanRow}) + "eth1\t00000000\t0101A8C0\t0003\t0\t0\t50\t00000000\t0\t0\t0",
       true},
      {"no Destination column", std::string("Iface\tGateway\n") + kDefaultRow, false},
      {"rows without a header", join({kDefaultRow, kLanRow}), false},
      {"a short destination", join({kHeader}) + "eth0\t0\t00000000\n", false},
  };
  for (const RouteCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sp::routeTextHasDefaultRoute(c.text), c.hasDefault);
    // The file source reads the same answer from a file of that text.
    sp::ProcRouteTableSource source(writeTemp("route", c.text));
    EXPECT_EQ(source.hasDefaultRoute(), c.hasDefault);
  }
}

TEST(RouteTable, UnreadableSourceHasNoDefaultRoute) {
  sp::ProcRouteTableSource missing(testing::TempDir() + "/no-such-route-file");
  EXPECT_FALSE(missing.hasDefaultRoute());
  // A folder opens but cannot be read.
  std::string folder = testing::TempDir() + "/route-folder";
  ASSERT_EQ(sp::createFolders(folder), 0);
  sp::ProcRouteTableSource unreadable(folder);
  EXPECT_FALSE(unreadable.hasDefaultRoute());
}

TEST(RouteTable, SystemSourceReadsTheKernelTable) {
  sp::ProcRouteTableSource system;
  EXPECT_EQ(system.path(), "/proc/net/route");
  std::ifstream file(system.path());
  ASSERT_TRUE(file) << "no /proc/net/route on this machine";
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("Destination"), std::string::npos);
  EXPECT_EQ(system.hasDefaultRoute(), sp::routeTextHasDefaultRoute(text));
}
