#include "parsers/hls/M3u8LineReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orbel::abr {
namespace {

std::vector<std::string> linesOf(const std::string& bytes) {
  M3u8LineReader reader(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  std::vector<std::string> lines;
  while (!reader.atEnd()) {
    lines.push_back(reader.nextLine().toString());
    EXPECT_EQ(reader.lineCount(), lines.size());
  }
  return lines;
}

TEST(HlsLineReader, CutsLinesAtEveryTerminator) {
  using V = std::vector<std::string>;
  const V expected = {"#EXTM3U", "a.ts", "b"};
  EXPECT_EQ(linesOf("#EXTM3U\r\na.ts\r\nb"), expected);
  EXPECT_EQ(linesOf("#EXTM3U\na.ts\nb\n"), expected);
  EXPECT_EQ(linesOf("#EXTM3U\ra.ts\rb\r"), expected);
  EXPECT_EQ(linesOf(std::string("#EXTM3U\0a.ts\0\0b", 16)), expected);
  EXPECT_EQ(linesOf("a\n\rb"), (V{"a", "", "b"}));      // LF CR: an empty line between
  EXPECT_EQ(linesOf("a\r\n\r\nb"), (V{"a", "", "b"}));  // two CR LF: one empty line
  EXPECT_EQ(linesOf(""), V{});
}

TEST(HlsLineReader, SkipsAByteOrderMarkOnlyAtTheStart) {
  using V = std::vector<std::string>;
  EXPECT_EQ(linesOf("\xEF\xBB\xBF#EXTM3U\n\xEF\xBB\xBFx\n"), (V{"#EXTM3U", "\xEF\xBB\xBFx"}));
  EXPECT_EQ(linesOf("\xEF\xBB\xBF"), (V{""}));
  EXPECT_EQ(linesOf("\xEF\xBB"), (V{"\xEF\xBB"}));
}

TEST(HlsLineReader, ClassifiesLines) {
  struct Case {
    const char* line;
    LineKind kind;
    bool blank;
  };
  const Case cases[] = {
      {"", LineKind::Blank, false},
      {"  \t", LineKind::Blank, true},
      {"#EXT", LineKind::Comment, false},
      {"#EXTM3U", LineKind::Tag, false},
      {"#EXTX", LineKind::Tag, false},
      {"# comment", LineKind::Comment, false},
      {"  #EXTINF:2,", LineKind::Tag, true},
      {" # c", LineKind::Comment, true},
      {"a.ts", LineKind::Uri, false},
      {"  a.ts", LineKind::Uri, true},
      {"#ext-x-version:3", LineKind::Comment, false},
  };
  for (const Case& c : cases) {
    const LineClass result = classifyLine(TextSpan(std::string_view(c.line)));
    EXPECT_EQ(result.kind, c.kind) << c.line;
    EXPECT_EQ(result.leadingBlank, c.blank) << c.line;
  }
}

}  // namespace
}  // namespace orbel::abr
