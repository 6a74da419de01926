#include "common/M3u8Lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;
using sentrava::m3u8::LineRules;
using sentrava::m3u8::LineSplitter;

constexpr LineRules kEngine{true, false};       // the streaming engine's parser
constexpr LineRules kLocalServer{false, true};  // the local server's playlist reader

Lines linesOf(std::string_view text, LineRules rules) {
  LineSplitter splitter(text, rules);
  Lines lines;
  while (!splitter.atEnd()) {
    lines.emplace_back(splitter.next());
    EXPECT_EQ(splitter.count(), lines.size());
  }
  return lines;
}

// Each case under both readers' rules: where the two answers differ, the rule that makes them
// differ is named.
TEST(M3u8Lines, CutsTextUnderEachReadersRules) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    Lines engine, localServer;
  };
  const Case cases[] = {
      {"", {}, {}},
      {"#EXTM3U\r\na.ts\r\nb", {"#EXTM3U", "a.ts", "b"}, {"#EXTM3U", "a.ts", "b"}},
      {"#EXTM3U\na.ts\nb\n", {"#EXTM3U", "a.ts", "b"}, {"#EXTM3U", "a.ts", "b"}},
      {"#EXTM3U\ra.ts\rb\r", {"#EXTM3U", "a.ts", "b"}, {"#EXTM3U", "a.ts", "b"}},
      {"a\n\rb", {"a", "", "b"}, {"a", "", "b"}},      // LF CR: an empty line between
      {"a\r\n\r\nb", {"a", "", "b"}, {"a", "", "b"}},  // two CR LF: one empty line
      {"a\r\rb", {"a", "", "b"}, {"a", "", "b"}},
      // NUL: a line end for the engine (a run of them one terminator), the text's end for the
      // local server.
      {"#EXTM3U\0a.ts\0\0b"s, {"#EXTM3U", "a.ts", "b"}, {"#EXTM3U"}},
      {"a\r\n\0\0b\n"s, {"a", "b"}, {"a"}},
      {"\0a"s, {"", "a"}, {}},
      // The byte-order mark: skipped by the engine before the first line only.
      {"\xEF\xBB\xBF#EXTM3U\n\xEF\xBB\xBFx\n", {"#EXTM3U", "\xEF\xBB\xBFx"},
       {"\xEF\xBB\xBF#EXTM3U", "\xEF\xBB\xBFx"}},
      {"\xEF\xBB\xBF", {""}, {"\xEF\xBB\xBF"}},
      {"\xEF\xBB", {"\xEF\xBB"}, {"\xEF\xBB"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(linesOf(c.text, kEngine), c.engine) << testing::PrintToString(c.text);
    EXPECT_EQ(linesOf(c.text, kLocalServer), c.localServer) << testing::PrintToString(c.text);
  }
}

TEST(M3u8Lines, LinesAreViewsIntoTheText) {
  const std::string text = "#EXTM3U\nseg.ts";
  LineSplitter splitter(text, kLocalServer);
  EXPECT_EQ(splitter.next().data(), text.data());
  const std::string_view second = splitter.next();
  EXPECT_EQ(second.data(), text.data() + 8);
  EXPECT_EQ(second, "seg.ts");
  EXPECT_TRUE(splitter.atEnd());
  EXPECT_TRUE(splitter.next().empty());
}

}  // namespace
