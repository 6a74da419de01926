// The built plug-in library, as gst-inspect-1.0 shows it when loaded by file.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>

namespace {

std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  std::array<char, 4096> chunk{};
  while (size_t n = fread(chunk.data(), 1, chunk.size(), pipe)) out.append(chunk.data(), n);
  pclose(pipe);
  return out;
}

std::string inspect(const std::string& what) {
  const char* dir = std::getenv("GST_TSP_PLUGIN_DIR");
  const char* preload = std::getenv("GST_TSP_PRELOAD");
  std::string env = "GST_PLUGIN_PATH='" + std::string(dir ? dir : "") +
                    "' GST_PLUGIN_SYSTEM_PATH_1_0='' GST_REGISTRY='" + ::testing::TempDir() +
                    "/tsp-registry.bin' GST_REGISTRY_FORK=no ASAN_OPTIONS=detect_leaks=0 ";
  if (preload != nullptr && *preload != '\0') env += "LD_PRELOAD='" + std::string(preload) + "' ";
  return run(env + "gst-inspect-1.0 " + what + " 2>&1");
}

TEST(Plugin, InspectShowsTheDescription) {
  const std::string out = inspect("TSP");
  EXPECT_NE(out.find("Factory Details:"), std::string::npos) << out;
  EXPECT_TRUE(std::regex_search(out, std::regex(R"(Name\s+TSP\n)"))) << out;
  EXPECT_TRUE(std::regex_search(out, std::regex(R"(Version\s+0\.10\.23\.3\n)"))) << out;
  EXPECT_TRUE(std::regex_search(out, std::regex(R"(License\s+LGPL\n)"))) << out;
  EXPECT_TRUE(std::regex_search(out, std::regex(R"(Source module\s+gstreamer\n)"))) << out;
  EXPECT_TRUE(std::regex_search(out, std::regex(R"(Binary package\s+gstreamer\n)"))) << out;
  EXPECT_TRUE(std::regex_search(out, std::regex(R"(Origin URL\s+Unknown package origin\n)")))
      << out;
  EXPECT_NE(out.find("libFennick.so"), std::string::npos) << out;
  EXPECT_NE(out.find("DuzIVE"), std::string::npos) << out;
}

TEST(Plugin, InspectShowsThreeAlwaysSourcePads) {
  const std::string out = inspect("TSP");
  for (const char* pad : {"SRC template: 'src'", "SRC template: 'src2'", "SRC template: 'src3'"}) {
    EXPECT_NE(out.find(pad), std::string::npos) << pad << "\n" << out;
  }
  EXPECT_NE(out.find("video/x-raw"), std::string::npos);
  EXPECT_NE(out.find("audio/x-raw"), std::string::npos);
  EXPECT_NE(out.find("application/x-sentrava-cc"), std::string::npos);
}

// Every property with its type, range and flags. gst-inspect-1.0 lists them by name and shows
// the values a fresh instance reads as "Default"; the ids and the declared defaults are
// checked on the class itself (Properties.TheClassDeclaresEveryPropertyInIdOrder).
TEST(Plugin, InspectShowsEveryPropertyWithItsTypeRangeAndFlags) {
  const std::string out = inspect("TSP");
  struct Row {
    const char* name;
    const char* detail;  // a regular expression over the lines that follow the name
  };
  const Row rows[] = {
      {"continuousPlayMargin",
       R"(flags: readable, writable, changeable only in NULL or READY state\s+Unsigned Integer. Range: 0 - 10800000)"},
      {"device-id", R"(flags: readable, writable\s+String.)"},
      {"duration-status",
       R"(flags: readable, changeable only in NULL or READY state\s+Integer. Range: 0 - 3 )"},
      {"colorspace-output", R"(flags: readable, writable\s+Integer. Range: 0 - 10 Default: 2)"},
      {"statistics", R"(flags: readable, writable\s+Pointer.)"},
      {"audio-language", R"(flags: readable, writable\s+String. Default: "default")"},
      {"using-multithreaded-decoder", R"(flags: readable, writable\s+Boolean. Default: false)"},
      {"business-rules", R"(flags: readable\s+String. Default: "")"},
      {"dropped-frames", R"(flags: readable\s+Integer. Range: 0 - 2147483647 Default: 0)"},
      {"total-caption-svc",
       R"(flags: readable, writable\s+Unsigned Integer. Range: 0 - 4294967295 Default: 0)"},
      {"caption-svc-indx", R"(Unsigned Integer. Range: 0 - 4294967295 Default: 0)"},
      {"caption-language", R"(String. Default: "")"},
      {"caption-digital", R"(Boolean. Default: false)"},
      {"caption-line21", R"(Boolean. Default: false)"},
      {"caption-svcid", R"(Unsigned Integer. Range: 0 - 4294967295 Default: 0)"},
      {"caption-easyread", R"(Boolean. Default: false)"},
      {"caption-wideaspect", R"(Boolean. Default: false)"},
      {"ABR-QOS-CSCI", R"(Unsigned Integer. Range: 0 - 4294967295 )"},
      {"ABR-QOS-IBS", R"(Unsigned Integer. Range: 0 - 4294967295 )"},
      {"ABR-QOS-DB", R"(Unsigned Integer. Range: 0 - 4294967295 )"},
      {"ABR-QOS-SBL-MS", R"(Unsigned Integer. Range: 0 - 4294967295 )"},
      {"ABR-QOS-AB", R"(Unsigned Integer. Range: 0 - 4294967295 )"},
      {"ABR-HIGH-THRESHOLD", R"(flags: readable, writable\s+String.)"},
      {"ABR-LOW-THRESHOLD", R"(flags: readable, writable\s+String.)"},
      {"ABR-MAX-TUNING-TIME", R"(Integer. Range: 0 - 2147483647 )"},
      {"subtitle-language", R"(flags: readable, writable\s+String.)"},
      {"start-pos", R"(Integer64. Range: 0 - 4294967295 )"},
      {"ABR-persistency", R"(flags: readable, writable\s+Boolean.)"},
      {"ABR-state", R"(Unsigned Integer. Range: 0 - 4294967295 )"},
      {"label", R"(flags: readable, writable\s+String.)"},
  };
  const size_t at = out.find("Element Properties:");
  ASSERT_NE(at, std::string::npos) << out;
  for (const Row& row : rows) {
    const std::string key = "\n  " + std::string(row.name) + " ";
    size_t found = out.find(key, at);
    if (found == std::string::npos) found = out.find("\n  " + std::string(row.name) + ":", at);
    ASSERT_NE(found, std::string::npos) << row.name << " missing\n" << out;
    const std::string block = out.substr(found, 300);
    EXPECT_TRUE(std::regex_search(block, std::regex(row.detail))) << row.name << "\n" << block;
  }
}

}  // namespace
