#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <sstream>
#include <string>

#include "json/Reader.h"
#include "json/Writer.h"

namespace {

using json::Array;
using json::Element;
using json::Layout;
using json::Object;

TEST(Writer, WritesCompactText) {
  const struct {
    Element element;
    std::string text;
  } cases[] = {
      {nullptr, "null"},
      {true, "true"},
      {false, "false"},
      {0, "0"},
      {-0.0, "-0"},
      {1500000, "1500000"},
      {std::uint32_t{0xFE1001F4}, "4262461940"},
      {-2147483648.0, "-2147483648"},
      {std::int64_t{9007199254740993}, "9007199254740992"},  // 2^53 + 1 as a double
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {0.1, "0.1"},
      {1.5, "1.5"},
      {-2.5e-8, "-2.5e-08"},
      {2.5f, "2.5"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {"", "\"\""},
      {"a\"b\\c/d", R"("a\"b\\c/d")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\0\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
      {"a\xFF"
       "b\xC0\xAF\xED\xA0\x80\xE2\x82",
       R"("a\udcffb\udcc0\udcaf\udced\udca0\udc80\udce2\udc82")"},
      {Array{}, "[]"},
      {Object{}, "{}"},
      {Array{1, "x", Array{}, Object{{"k", nullptr}}}, R"([1,"x",[],{"k":null}])"},
      {Object{{"zeta", 1}, {"alpha", Array{true}}, {"a\"b", 2}},
       R"({"zeta":1,"alpha":[true],"a\"b":2})"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::write(c.element), c.text) << c.text;
}

TEST(Writer, WritesTheIndentedLayout) {
  const Object tracks{
      {"audio_lang", "fre"},
      {"channels",
       Array{Object{{"bitrate", 800000}, {"height", 360}, {"width", 640}, {"isEnabled", true}}}},
      {"audios", Array{}},
      {"subs", Object{}},
  };
  EXPECT_EQ(json::write(tracks, Layout::indented),
            "{\n"
            "\t\"audio_lang\" : \"fre\",\n"
            "\t\"channels\" : [\n"
            "\t\t{\n"
            "\t\t\t\"bitrate\" : 800000,\n"
            "\t\t\t\"height\" : 360,\n"
            "\t\t\t\"width\" : 640,\n"
            "\t\t\t\"isEnabled\" : true\n"
            "\t\t}\n"
            "\t],\n"
            "\t\"audios\" : [],\n"
            "\t\"subs\" : {}\n"
            "}");
  EXPECT_EQ(json::write(Object{}, Layout::indented), "{}");
  EXPECT_EQ(json::write(Array{1, 2}, Layout::indented), "[\n\t1,\n\t2\n]");
}

TEST(Writer, EveryFiniteDoubleReadsBackBitForBit) {
  std::mt19937_64 rng(42);
  std::vector<double> values = {std::numeric_limits<double>::max(),
                                std::numeric_limits<double>::lowest(),
                                std::numeric_limits<double>::min(),
                                std::numeric_limits<double>::denorm_min(),
                                0.1 + 0.2,
                                1.0 / 3,
                                9007199254740991.0,
                                9007199254740992.0,
                                1e21 - 65536,
                                std::nextafter(1e21, 0.0),
                                123456789.125};
  for (int i = 0; i < 100000; ++i) {
    const double value = std::bit_cast<double>(static_cast<std::uint64_t>(rng()));
    if (std::isfinite(value)) values.push_back(value);
    values.push_back(static_cast<double>(static_cast<std::int64_t>(rng()) >> (i % 64)));
  }
  for (const double value : values) {
    const std::string text = json::write(value);
    const double back = json::read(text).asNumber();
    ASSERT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(value)) << text;
    if (value == std::trunc(value) && std::fabs(value) < 1e21) {
      ASSERT_EQ(text.find_first_of(".e"), std::string::npos) << text;
    }
  }
}

TEST(Writer, StreamAndAppendFormsWriteTheSameText) {
  const Element message = Object{{"jsonrpc", "2.0"}, {"result", Array{1, "a b"}}, {"id", 3}};
  std::ostringstream stream;
  json::write(message, stream);
  EXPECT_EQ(stream.str(), json::write(message));

  std::string out = "prefix:";
  json::write(message.asObject(), out);
  EXPECT_EQ(out, "prefix:" + json::write(message));
}

// Whatever we read, we write as valid JSON that reads back to the same value, bytes that are
// not UTF-8 included.
TEST(Writer, WrittenTextReadsBackUnchanged) {
  const std::string texts[] = {
      R"({"a":[1,2.5,-0,1e300,"x\u0000y"],"b":{"c":null,"d":true},"":""})",
      "[\"\xFF\xFE\", \"\xED\xA0\x80\", \"\\ud800\", {\"\xAB\":1, \"\xD3\":2}]",
      R"(  [ [ ], { }, [ [ { "k" : [ ] } ] ] ]  )",
  };
  for (const std::string& text : texts) {
    for (const Layout layout : {Layout::compact, Layout::indented}) {
      const Element element = json::read(text);
      EXPECT_EQ(json::read(json::write(element, layout)), element) << text;
    }
  }
}

}  // namespace
