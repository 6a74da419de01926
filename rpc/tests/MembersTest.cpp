#include "json/Reader.h"
#include "json/Writer.h"
#include "rpc/Members.h"

#include <gtest/gtest.h>

using namespace JsonRPC;

namespace {

json::Object parse(const std::string& text) { return json::read(text).asObject(); }

// The -32602 message of reading `read`, or "" when it succeeds.
template <class F>
std::string failure(F&& read) {
  try {
    read();
  } catch (const JSONException& e) {
    EXPECT_EQ(-32602, e.code());
    return e.message();
  }
  return "";
}

}  // namespace

TEST(Members, IntegersTruncateTowardZeroWithinRange) {
  json::Object o = parse(
      R"({"a":2.9,"b":-2.9,"c":4294967295,"d":-1,"e":9007199254740993,"f":70000,"g":-1.5,"h":2147483648})");
  int32_t i32 = 0;
  getMember(o, i32, "a");
  EXPECT_EQ(2, i32);
  getMember(o, i32, "b");
  EXPECT_EQ(-2, i32);
  uint32_t u32 = 0;
  getMember(o, u32, "c");
  EXPECT_EQ(4294967295u, u32);
  EXPECT_EQ("member \"d\" is out of range", failure([&] { getMember(o, u32, "d"); }));
  int64_t i64 = 0;
  getMember(o, i64, "e");
  EXPECT_EQ(9007199254740992, i64);  // the nearest double
  int16_t i16 = 0;
  getMember(o, i16, "f");
  EXPECT_EQ(4464, i16);  // the low 16 bits
  getMember(o, i16, "g");
  EXPECT_EQ(-1, i16);
  EXPECT_EQ("member \"h\" is out of range", failure([&] { getMember(o, i32, "h"); }));
  EXPECT_EQ("missing member \"zz\"", failure([&] { getMember(o, i32, "zz"); }));
}

TEST(Members, KindsAreStrict) {
  json::Object o = parse(R"({"one":1,"t":true,"s":"%41b","n":null,"arr":[],"str":"5"})");
  std::optional<bool> flag;
  EXPECT_EQ("member \"one\" has the wrong type", failure([&] { getMember(o, flag, "one"); }));
  EXPECT_FALSE(flag);
  getMember(o, flag, "t");
  EXPECT_EQ(true, flag);
  bool plain = false;
  EXPECT_NE("", failure([&] { getMember(o, plain, "str"); }));
  std::string text;
  getMember(o, text, "s");
  EXPECT_EQ("Ab", text);
  std::optional<int32_t> number;
  EXPECT_EQ("member \"n\" has the wrong type",
            failure([&] { getMember(o, number, "n"); }));  // null is not absence
  EXPECT_NE("", failure([&] { getMember(o, number, "str"); }));
  getMember(o, number, "absent");
  EXPECT_FALSE(number);
  std::optional<float> single;
  json::Object f = parse(R"({"f":0.1})");
  getMember(f, single, "f");
  EXPECT_EQ(0.1f, *single);
}

TEST(Members, EnumerationsCheckTheirBound) {
  json::Object o = parse(R"({"a":3,"b":-1,"c":2.5,"d":4294967296,"e":0})");
  int32_t value = 9;
  EXPECT_EQ("member \"a\" is out of range", failure([&] { getMember(o, value, "a", 3); }));
  EXPECT_NE("", failure([&] { getMember(o, value, "b", 3); }));
  getMember(o, value, "c", 3);
  EXPECT_EQ(2, value);
  EXPECT_NE("", failure([&] { getMember(o, value, "d", 3); }));
  std::optional<int32_t> optional;
  EXPECT_NE("", failure([&] { getMember(o, optional, "a", 3); }));
  EXPECT_FALSE(optional);  // set only once the value is known good
  getMember(o, optional, "e", 3);
  EXPECT_EQ(0, optional);
}

TEST(Members, WritersKeepOrderEncodeAndRefuseDuplicates) {
  json::Object o;
  setMember(o, int32_t{-1}, "z");
  setMember(o, uint32_t{4294967295u}, "a");
  setMember(o, int64_t{(1LL << 53) + 1}, "big");
  setMember(o, 0.5f, "f");
  setMember(o, true, "b");
  setMember(o, std::string("a b"), "s");
  setRawMember(o, "a b%", "raw");
  setMember(o, std::vector<std::string>{"x y", ""}, "list");
  EXPECT_EQ(
      R"({"z":-1,"a":4294967295,"big":9007199254740992,"f":0.5,"b":true,"s":"a%20b","raw":"a b%","list":["x%20y",""]})",
      json::write(o));
  EXPECT_THROW(setMember(o, true, "b"), json::DuplicateName);
  json::Array array;
  appendElement(array, std::string("-"));
  appendElement(array, o);
  EXPECT_EQ("%2D", array[0].asString());
  EXPECT_TRUE(array[1].isObject());
}
