#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "json/Reader.h"

namespace {

using json::Array;
using json::Element;
using json::Object;

TEST(Reader, ReadsEveryKind) {
  const struct {
    std::string text;
    Element expected;
  } cases[] = {
      {"null", nullptr},
      {" true ", true},
      {"\t\r\nfalse\n", false},
      {"0", 0},
      {"-12.5e1", -125},
      {"1E+2", 100},
      {"123456789012345678901234567890", 1.2345678901234568e29},
      {"1e-400", 0.0},  // too small for a double: zero
      {"\"\"", ""},
      {R"("a\"b\\c\/d\b\f\n\r\t")", "a\"b\\c/d\b\f\n\r\t"},
      {R"("\u0041\u00e9\u20AC\ud83d\ude00")", "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {R"("\ud800x\udc00")", "\xEF\xBF\xBDx\xEF\xBF\xBD"},  // lone surrogates
      {R"("\ud800\u0041")",
       "\xEF\xBF\xBD"
       "A"},
      {R"("\udc80\udcff\udc7f")", "\x80\xFF\xEF\xBF\xBD"},         // the writer's form of bytes
      {"\"raw \xC3\xA9 bytes \xFF\"", "raw \xC3\xA9 bytes \xFF"},  // bytes kept as they are
      {"[]", Array{}},
      {"[1, [\"x\", {}], null]", Array{1, Array{"x", Object{}}, nullptr}},
      {R"({"b":1,"a":{"c":[true]},"":"empty"})",
       Object{{"b", 1}, {"a", Object{{"c", Array{true}}}}, {"", "empty"}}},
  };
  for (const auto& c : cases) {
    try {
      EXPECT_EQ(json::read(c.text), c.expected) << c.text;
    } catch (const json::Exception& error) {
      ADD_FAILURE() << c.text << ": " << error.what();
    }
  }
  EXPECT_TRUE(std::signbit(json::read("-0").asNumber()));
  EXPECT_TRUE(std::signbit(json::read("-1e-400").asNumber()));
  EXPECT_THROW(json::read(std::string("\"a\0b\"", 5)), json::TokenError)
      << "a NUL byte is a control byte, which must be escaped inside a string";
}

enum class Fault { token, structure };

struct ErrorCase {
  std::string text;
  Fault fault;
  std::size_t offset;
};

void expectError(const ErrorCase& c) {
  try {
    const Element e = json::read(c.text);
    ADD_FAILURE() << "'" << c.text << "' was read";
  } catch (const json::TokenError& error) {
    EXPECT_EQ(c.fault, Fault::token) << c.text << ": " << error.what();
    EXPECT_EQ(error.offset(), c.offset) << c.text << ": " << error.what();
  } catch (const json::StructureError& error) {
    EXPECT_EQ(c.fault, Fault::structure) << c.text << ": " << error.what();
    EXPECT_EQ(error.offset(), c.offset) << c.text << ": " << error.what();
  }
}

TEST(Reader, TellsTokenErrorsFromStructureErrors) {
  const Fault T = Fault::token, S = Fault::structure;
  const ErrorCase cases[] = {
      // characters that start no token, malformed tokens
      {"@", T, 0},
      {"[1,@]", T, 3},
      {"'a'", T, 0},
      {"\xEF\xBB\xBF{}", T, 0},  // a byte-order mark is not JSON
      {"tru", T, 0},
      {"nul", T, 0},
      {"True", T, 0},
      {"NaN", T, 0},
      {"Infinity", T, 0},
      {"-Infinity", T, 0},
      {"01", T, 0},
      {"1.", T, 0},
      {".5", T, 0},
      {"-", T, 0},
      {"+1", T, 0},
      {"1e", T, 0},
      {"1e+", T, 0},
      {"0x10", T, 1},
      {"1.5.3", T, 0},
      {"1e400", T, 0},
      {"-1e400", T, 0},
      {"\"abc", T, 0},
      {"[\"abc\\", T, 1},
      {"\"a\\x\"", T, 2},
      {"\"a\\u12G4\"", T, 2},
      {"\"a\\u12\"", T, 2},
      {"\"a\x01z\"", T, 2},
      {"\"a\nb\"", T, 2},
      {"{}x", T, 2},
      {"{\"a\" tru}", T, 5},  // a malformed token in the wrong place: the token decides
      // well-formed tokens in the wrong place, missing ends
      {"", S, 0},
      {"  \n ", S, 4},
      {"[", S, 1},
      {"[1,", S, 3},
      {"{\"a\":1", S, 6},
      {"{\"a\":", S, 5},
      {"{\"a\"", S, 4},
      {"[1,]", S, 3},
      {"[1 2]", S, 3},
      {"[}", S, 1},
      {"]", S, 0},
      {"{\"a\" 1}", S, 5},
      {"{\"a\":1,}", S, 7},
      {"{1:2}", S, 1},
      {"{\"a\":1 \"b\":2}", S, 7},
      {"{} {}", S, 3},
      {"1 2", S, 2},
      {"{}\"x\"", S, 2},
      {"{\"a\":1,\"a\":2}", S, 7},  // a repeated name
  };
  for (const ErrorCase& c : cases) expectError(c);
}

TEST(Reader, ErrorsNameLineAndColumn) {
  try {
    (void)json::read("{\n  \"a\": 1,\n  \"b\": ?\n}");
    FAIL();
  } catch (const json::TokenError& error) {
    EXPECT_EQ(error.line(), 3u);
    EXPECT_EQ(error.column(), 8u);
    EXPECT_EQ(error.offset(), 19u);
    EXPECT_STREQ(error.what(), "line 3, column 8: unexpected character '?'");
  }
}

TEST(Reader, LimitsNesting) {
  const auto nested = [](std::size_t depth, const char* open, const char* close) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += open;
    text += "0";
    for (std::size_t i = 0; i < depth; ++i) text += close;
    return text;
  };
  EXPECT_NO_THROW(json::read(nested(json::maxDepth, "[", "]")));
  EXPECT_NO_THROW(
      json::read(nested(json::maxDepth - 1, "{\"a\":", "}").insert(0, "[").append("]")));
  expectError({nested(json::maxDepth + 1, "[", "]"), Fault::structure, json::maxDepth});
  expectError({nested(json::maxDepth + 1, "{\"\":", "}"), Fault::structure, json::maxDepth * 4});
  // Far too deep, and never closed: still a clean error.
  expectError({std::string(1'000'000, '['), Fault::structure, json::maxDepth});
}

TEST(Reader, ReadsLargeTexts) {
  std::string big = "[";
  for (int i = 0; i < 200000; ++i) big += std::to_string(i) + ",";
  big.back() = ']';
  const Element e = json::read(big);
  ASSERT_EQ(e.asArray().size(), 200000u);
  EXPECT_EQ(e.asArray().at(199999).asNumber(), 199999);

  const std::string longText(3'000'000, 'x');
  EXPECT_EQ(json::read("\"" + longText + "\"").asString(), longText);

  std::string members = "{";
  for (int i = 0; i < 50000; ++i)
    members += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  members.back() = '}';
  const Object object = json::read(members).asObject();
  EXPECT_EQ(object.at("k31415").asNumber(), 31415);
  members.insert(members.size() - 1, ",\"k49999\":0");
  expectError({members, Fault::structure, members.size() - 11});
}

// A failed read of an object keeps the members whose values were read completely.
TEST(Reader, FailedObjectReadKeepsTheMembersBeforeTheFailure) {
  const struct {
    std::string text;
    Fault fault;
    Object kept;
  } cases[] = {
      {R"({"a":1,"b":[1,2],"c":{"x":tru)", Fault::token, {{"a", 1}, {"b", Array{1, 2}}}},
      {R"({"a":"x","b":2 "c":3})", Fault::structure, {{"a", "x"}, {"b", 2}}},
      {R"({"a":1,"a":2,"b":3})", Fault::structure, {{"a", 1}}},
      {R"({"a":1,"b":[1,)", Fault::structure, {{"a", 1}}},
      {R"({"a":1} trailing)", Fault::token, {{"a", 1}}},
      {R"({"a":1} {})", Fault::structure, {{"a", 1}}},
      {"[1]", Fault::structure, {}},  // not an object at all
      {"\"text\"", Fault::structure, {}},
      {"not json", Fault::token, {}},
      {"", Fault::structure, {}},
  };
  for (const auto& c : cases) {
    Object object{{"before", "call"}};
    try {
      json::read(c.text, object);
      ADD_FAILURE() << c.text << " was read";
    } catch (const json::TokenError&) {
      EXPECT_EQ(c.fault, Fault::token) << c.text;
    } catch (const json::StructureError&) {
      EXPECT_EQ(c.fault, Fault::structure) << c.text;
    }
    EXPECT_EQ(object, c.kept) << c.text;

    std::istringstream stream(c.text);
    Object fromStream;
    EXPECT_THROW(json::read(stream, fromStream), json::ReadError) << c.text;
    EXPECT_EQ(fromStream, c.kept) << c.text;
  }
}

TEST(Reader, ReadsAnObjectFromTextOrStream) {
  const std::string text = R"( {"jsonrpc":"2.0","method":"m","params":{"p":[1,"two"]},"id":7} )";
  const Element expected = Object{
      {"jsonrpc", "2.0"}, {"method", "m"}, {"params", Object{{"p", Array{1, "two"}}}}, {"id", 7}};
  Object object{{"stale", 1}};
  json::read(text, object);
  EXPECT_EQ(Element(object), expected);

  std::istringstream stream(text);
  EXPECT_EQ(json::read(stream), expected);
}

TEST(Reader, GivesTheTextOfOneMemberOfTheOuterObject) {
  const struct {
    std::string text;
    std::string expected;  // the member "id"'s value as written; "" when there is none
  } cases[] = {
      {R"({"id":7})", "7"},
      {R"({"a":1, "id" :  1.50e3 , "b":2})", "1.50e3"},
      {R"({"id":"a\"b\u0041"})", R"("a\"b\u0041")"},
      {R"({"id":12345678901234567890})", "12345678901234567890"},
      {R"({"id":null})", "null"},
      {R"({"id":{"x":[1, {"id":2}]}})", R"({"x":[1, {"id":2}]})"},
      {R"({"i\u0064":-0})", "-0"},                    // the name after its escape is decoded
      {R"({"params":{"id":3},"x":[{"id":4}]})", ""},  // only nested members of that name
      {R"({"idx":1,"Id":2})", ""},
      {"{}", ""},
  };
  for (const auto& c : cases) {
    Object object;
    std::string_view found = "stale";
    json::read(c.text, object, "id", found);
    EXPECT_EQ(std::string(found), c.expected) << c.text;
    // The value text is a view into the text read, and reads back as the member's value.
    if (!c.expected.empty()) {
      EXPECT_GE(found.data(), c.text.data());
      EXPECT_LE(found.data() + found.size(), c.text.data() + c.text.size());
      EXPECT_EQ(json::read(found), *object.find("id")) << c.text;
    }
    Object plain;
    json::read(c.text, plain);
    EXPECT_EQ(object, plain) << c.text;
  }
  // A failed read throws as the plain object read does and leaves the view unchanged.
  Object object;
  std::string_view found = "unchanged";
  EXPECT_THROW(json::read(R"({"id":1,"id":2})", object, "id", found), json::StructureError);
  EXPECT_THROW(json::read(R"({"id":tru})", object, "id", found), json::TokenError);
  EXPECT_EQ(found, "unchanged");
}

TEST(Reader, ReadsIntegersExactlyWhateverTheirLength) {
  // Short integers take a path of their own; every length reads as the double nearest the text.
  const char* texts[] = {"0",
                         "-0",
                         "7",
                         "-42",
                         "999999999999999",
                         "-999999999999999",
                         "1000000000000000",
                         "9007199254740993",
                         "123456789012345678",
                         "-9223372036854775809"};
  for (const char* text : texts) {
    const double value = json::read(text).asNumber();
    EXPECT_EQ(value, std::strtod(text, nullptr)) << text;
    EXPECT_EQ(std::signbit(value), text[0] == '-') << text;
  }
}

}  // namespace
