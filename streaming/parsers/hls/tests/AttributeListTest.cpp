#include "parsers/hls/AttributeList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orbel::abr {
namespace {

std::vector<std::string> partsOf(const std::string& text, char separator) {
  std::vector<TextSpan> parts;
  splitAt(TextSpan(text), separator, parts);
  std::vector<std::string> out;
  for (TextSpan p : parts) out.push_back(p.toString());
  return out;
}

TEST(HlsAttributeList, SplitsAtSeparatorsOutsideQuotes) {
  using V = std::vector<std::string>;
  EXPECT_EQ(partsOf("a,,b", ','), (V{"a", "", "b"}));
  EXPECT_EQ(partsOf("a,", ','), (V{"a", ""}));
  EXPECT_EQ(partsOf("", ','), V{});
  EXPECT_EQ(partsOf("A=\"x,y\",B=1", ','), (V{"A=\"x,y\"", "B=1"}));
  EXPECT_EQ(partsOf("500@1000", '@'), (V{"500", "1000"}));
}

TEST(HlsAttributeList, ParsesNameValuePairs) {
  const std::string text = " BANDWIDTH = 400400 ,CODECS=\"avc1.42c00d,mp4a.40.2\",";
  AttributeMap map;
  ASSERT_TRUE(parseAttributeList(TextSpan(text), map));
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(attributeValue(map, TextSpan(std::string_view("BANDWIDTH"))).toString(), "400400");
  EXPECT_EQ(attributeValue(map, TextSpan(std::string_view("CODECS"))).toString(),
            "\"avc1.42c00d,mp4a.40.2\"");

  const std::string repeated = "A=1,A=2";
  ASSERT_TRUE(parseAttributeList(TextSpan(repeated), map));
  EXPECT_EQ(attributeValue(map, TextSpan(std::string_view("A"))).toString(), "2");

  const std::string leadingComma = ",A=1";
  EXPECT_FALSE(parseAttributeList(TextSpan(leadingComma), map));
  EXPECT_TRUE(map.empty());
  const std::string noEquals = "A=1,B";
  EXPECT_FALSE(parseAttributeList(TextSpan(noEquals), map));
  EXPECT_EQ(map.size(), 1u);  // what was read before stays
  EXPECT_TRUE(parseAttributeList(TextSpan(), map));
  EXPECT_TRUE(map.empty());
}

TEST(HlsAttributeList, ReadsIntegersRangesAndResolutions) {
  uint64_t value = 7;
  EXPECT_TRUE(parseDecimalInteger(TextSpan(std::string_view("18446744073709551615")), value));
  EXPECT_EQ(value, 18446744073709551615ull);
  EXPECT_FALSE(parseDecimalInteger(TextSpan(std::string_view("12a")), value));
  EXPECT_FALSE(parseDecimalInteger(TextSpan(), value));

  ByteRangeValue range;
  EXPECT_TRUE(parseByteRangeValue(TextSpan(std::string_view("1000@0")), range));
  EXPECT_EQ(range.length, 1000u);
  EXPECT_TRUE(range.hasOffset);
  EXPECT_EQ(range.offset, 0u);
  EXPECT_TRUE(parseByteRangeValue(TextSpan(std::string_view("500")), range));
  EXPECT_FALSE(range.hasOffset);
  EXPECT_FALSE(parseByteRangeValue(TextSpan(std::string_view("1@2@3")), range));
  EXPECT_FALSE(parseByteRangeValue(TextSpan(std::string_view("1x@2")), range));
  EXPECT_FALSE(parseByteRangeValue(TextSpan(std::string_view("@2")), range));

  Resolution r;
  EXPECT_TRUE(parseResolution(TextSpan(std::string_view("1920x1080")), r));
  EXPECT_EQ(r.width, 1920);
  EXPECT_EQ(r.height, 1080);
  EXPECT_TRUE(parseResolution(TextSpan(std::string_view("-1x5")), r));  // handlers reject
  EXPECT_FALSE(parseResolution(TextSpan(std::string_view("1920X1080")), r));
  EXPECT_FALSE(parseResolution(TextSpan(std::string_view("1x2x3")), r));
  EXPECT_FALSE(parseResolution(TextSpan(std::string_view("1920")), r));
}

TEST(HlsAttributeList, ReadsYesAndNo) {
  const std::string text = "A=\"YES\",B=NO,C=yes,D=\"\"";
  AttributeMap map;
  ASSERT_TRUE(parseAttributeList(TextSpan(text), map));
  bool out = false;
  EXPECT_TRUE(readYesNo(TextSpan(std::string_view("A")), map, out));
  EXPECT_TRUE(out);
  EXPECT_TRUE(readYesNo(TextSpan(std::string_view("B")), map, out));
  EXPECT_FALSE(out);
  out = true;
  EXPECT_FALSE(readYesNo(TextSpan(std::string_view("C")), map, out));
  EXPECT_TRUE(out);  // unchanged
  EXPECT_FALSE(readYesNo(TextSpan(std::string_view("D")), map, out));
  EXPECT_FALSE(readYesNo(TextSpan(std::string_view("E")), map, out));
}

TEST(HlsAttributeList, ReadsDecimalSecondsAsMilliseconds) {
  struct Case {
    const char* text;
    bool fraction;
    bool negative;
    bool ok;
    int32_t ms;
  };
  const Case cases[] = {
      {"10", true, false, true, 10000},
      {"9.0095", true, false, true, 9009},
      {"-1.5", true, true, true, -1500},
      {"-1.5", true, false, false, 0},
      {"", true, false, true, 0},
      {"1.2.3", true, false, false, 0},
      {"5.", true, false, true, 5000},
      {"0.0009", true, false, true, 0},
      {"12 ", true, false, false, 0},
      {"-3", true, false, false, 0},
      {"9.5", false, false, false, 0},
      {"1-2", true, true, false, 0},
      {"2147483.647", true, false, true, 2147483647},
      {"2147483.648", true, false, false, 0},  // beyond 32 bits: refused
      {"-2147483.648", true, true, true, INT32_MIN},
      {"99999999999999999999", true, false, false, 0},
  };
  for (const Case& c : cases) {
    int32_t ms = 77;
    EXPECT_EQ(parseMilliseconds(TextSpan(std::string_view(c.text)), ms, c.fraction, c.negative),
              c.ok)
        << c.text;
    EXPECT_EQ(ms, c.ms) << c.text;
  }
}

TEST(HlsAttributeList, TrimsLeadingBlanksOnly) {
  const std::string text = " \t x ";
  TextSpan span(text);
  trimLeadingBlanks(span);
  EXPECT_EQ(span.toString(), "x ");
  const std::string blanks = " \t";
  TextSpan empty(blanks);
  trimLeadingBlanks(empty);
  EXPECT_TRUE(empty.empty());
}

}  // namespace
}  // namespace orbel::abr
