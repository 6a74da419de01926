#include "server/api/ResponseFlattener.h"

#include "common/Exceptions.h"

#include <gtest/gtest.h>

using namespace quorvinapi;

namespace {

// What parseUpnpResponse threw: "cannot parse", the code 1049082, or nothing.
std::string outcome(const std::string& response, AttributeMap& map) {
  try {
    parseUpnpResponse(response, map);
  } catch (const ALExceptionCantParseUpnpResponse& error) {
    EXPECT_EQ(0xFE1001F4u, error.getStatus().first.value());
    EXPECT_EQ(0xFE000066u, error.getStatus().second.value());
    return "cannot parse";
  } catch (const ALExceptionCode<1049082>& error) {
    EXPECT_EQ(0xFE1001FAu, error.getStatus().second.value());
    return "1049082";
  }
  return "ok";
}

}  // namespace

TEST(ResponseFlattener, Table) {
  const struct {
    const char* name;
    std::string response;
    AttributeMap expected;
    const char* result;
  } cases[] = {
      {"empty object", "{}", {{"context", "{}"}}, "ok"},
      {"whole response flattened",
       R"({"a":"x","n":5,"b":true,"z":null,"o":{"q":"1"},"arr":["a","b","c"],"e":[],"one":["s"],"mixed":["a",1,"b",null]})",
       {{"context",
         R"({"a":"x","n":5,"b":true,"z":null,"o":{"q":"1"},"arr":["a","b","c"],"e":[],"one":["s"],"mixed":["a",1,"b",null]})"},
        {"a", "x"},
        {"n", ""},
        {"b", ""},
        {"z", ""},
        {"o", ""},
        {"arr", "a;b;c"},
        {"e", ""},
        {"one", "s"},
        {"mixed", "a;;b;"}},
       "ok"},
      {"fields and kept members",
       R"({"fields":{"a":"1","l":["x","y"],"context":"inner"},"context":{"k":"v","d":[1, 2]},"other":"no"})",
       {{"context", "inner"}, {"a", "1"}, {"l", "x;y"}},
       "ok"},
      {"kept member written by our writer",
       R"({"fields":{},"context":{"k" : "v", "d":[1, 2.50]}})",
       {{"context", R"({"k":"v","d":[1,2.5]})"}},
       "ok"},
      {"fields member only", R"({"fields":{"a":"1"}})", {{"context", "{}"}, {"a", "1"}}, "ok"},
      {"kept member without fields member",
       R"({"context":{"k":1},"a":"2","l":["p"]})",
       {{"context", R"({"k":1})"}, {"a", "2"}, {"l", "p"}},
       "ok"},
      {"members that are not objects",
       R"({"fields":"text","context":[1]})",
       {{"context", "{}"}},
       "ok"},
      {"truncated after the fields member",
       R"({"a":"1","fields":{"b":"2"},"c":)",
       {{"context", "{}"}},
       "ok"},
      {"truncated without fields member",
       R"({"a":"1","b":["x")",
       {{"context", R"({"a":"1","b":["x")"}},
       "cannot parse"},
      {"not JSON", "hello", {{"context", "hello"}}, "1049082"},
      {"bad token inside", R"({"a":@})", {{"context", R"({"a":@})"}}, "1049082"},
      {"array", "[1,2]", {{"context", "[1,2]"}}, "cannot parse"},
      {"empty text", "", {{"context", ""}}, "cannot parse"},
      {"missing colon", R"({"a" "b"})", {{"context", R"({"a" "b"})"}}, "cannot parse"},
      {"repeated member",
       R"({"a":"1","a":"2"})",
       {{"context", R"({"a":"1","a":"2"})"}},
       "cannot parse"},
  };
  for (const auto& c : cases) {
    AttributeMap map;
    EXPECT_EQ(c.result, outcome(c.response, map)) << c.name;
    EXPECT_EQ(c.expected, map) << c.name;
  }
}

TEST(ResponseFlattener, EarlierEntriesAreOverwrittenOrAppendedTo) {
  AttributeMap map = {{"a", "old"}, {"arr", "old"}, {"keep", "k"}, {"context", "old"}};
  EXPECT_EQ("ok", outcome(R"({"a":"new","arr":["x","y"]})", map));
  EXPECT_EQ((AttributeMap{{"a", "new"},
                          {"arr", "x;y"},
                          {"keep", "k"},
                          {"context", R"({"a":"new","arr":["x","y"]})"}}),
            map);
}

TEST(ResponseFlattener, Base64Values) {
  AttributeMap map = {{"x", "abc"}, {"e", ""}, {"bytes", std::string("\0\xff", 2)}};
  base64EncodeValues(map);
  EXPECT_EQ((AttributeMap{{"x", "YWJj"}, {"e", ""}, {"bytes", "AP8="}}), map);
}
