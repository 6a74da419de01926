#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "json/Element.h"

namespace {

using json::Array;
using json::Element;
using json::Kind;
using json::Object;

// Tries every cast on `e`; only the one of its own kind may succeed.
std::vector<Kind> castsThatSucceed(const Element& e) {
  std::vector<Kind> ok;
  const auto attempt = [&](Kind kind, auto&& cast) {
    try {
      cast();
      ok.push_back(kind);
    } catch (const json::BadCast& error) {
      EXPECT_EQ(error.expected(), kind);
      EXPECT_EQ(error.actual(), e.kind());
    }
  };
  attempt(Kind::boolean, [&] { (void)e.asBoolean(); });
  attempt(Kind::number, [&] { (void)e.asNumber(); });
  attempt(Kind::string, [&] { (void)e.asString(); });
  attempt(Kind::array, [&] { (void)e.asArray(); });
  attempt(Kind::object, [&] { (void)e.asObject(); });
  return ok;
}

TEST(Element, EachKindCastsOnlyToItself) {
  const struct {
    Element element;
    Kind kind;
  } cases[] = {
      {Element(), Kind::null},
      {nullptr, Kind::null},
      {true, Kind::boolean},
      {0, Kind::number},
      {2.5f, Kind::number},
      {std::uint64_t{1} << 60, Kind::number},
      {"text", Kind::string},  // a literal is a string, never a boolean
      {std::string_view("view"), Kind::string},
      {Array{1, 2}, Kind::array},
      {Object{{"a", 1}}, Kind::object},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.element.kind(), c.kind) << json::kindName(c.kind);
    const std::vector<Kind> ok = castsThatSucceed(c.element);
    if (c.kind == Kind::null) {
      EXPECT_TRUE(ok.empty());
    } else {
      EXPECT_EQ(ok, std::vector<Kind>{c.kind});
    }
  }
  EXPECT_EQ(Element(std::int64_t{9007199254740993}).asNumber(), 9007199254740992.0);
}

TEST(Element, BadCastIsAJsonException) {
  const Element number = 5;
  EXPECT_THROW((void)number.asString(), json::Exception);
  try {
    (void)number.asObject();
    FAIL();
  } catch (const json::Exception& error) {
    EXPECT_STREQ(error.what(), "expected object, found number");
  }
}

TEST(Object, KeepsInsertionOrderAndRefusesARepeatedName) {
  Object object;
  object.insert("zeta", 1);
  object.insert("alpha", "two");
  object.insert("mid", Array{});
  EXPECT_THROW(object.insert("alpha", 99), json::DuplicateName);
  EXPECT_THROW(object.insert("alpha", 99), json::Exception);

  std::vector<std::string> names;
  for (const json::Member& m : object) names.push_back(m.name);
  EXPECT_EQ(names, (std::vector<std::string>{"zeta", "alpha", "mid"}));
  EXPECT_EQ(object.at("alpha").asString(), "two");  // the refused insert changed nothing
  EXPECT_EQ(object.size(), 3u);

  EXPECT_THROW(Object({{"a", 1}, {"a", 2}}), json::DuplicateName);
}

TEST(Object, LookupIsExactAndCaseSensitive) {
  Object object{{"Name", 1}, {"", 2}};
  EXPECT_NE(object.find("Name"), nullptr);
  EXPECT_EQ(object.find("name"), nullptr);
  EXPECT_EQ(object.find("Name "), nullptr);
  EXPECT_EQ(object.at("").asNumber(), 2);
  EXPECT_THROW((void)object.at("NAME"), json::NotFound);
  EXPECT_FALSE(object.contains(std::string_view("Name\0", 5)));

  object.at("Name") = "changed";
  EXPECT_EQ(object.at("Name").asString(), "changed");
}

// Small and large objects look members up differently; both must agree at every size, also in
// copies and after inserts into a copy.
TEST(Object, LookupHoldsAtEverySize) {
  Object object;
  for (int i = 0; i < 3000; ++i) {
    const std::string name = "m" + std::to_string(i * 7919 % 3001);
    object.insert(name, i);
    ASSERT_EQ(object.at(name).asNumber(), i);
    ASSERT_THROW(object.insert(name, -1), json::DuplicateName) << i;
    if (i % 97 == 0) {
      for (int j = 0; j <= i; ++j)
        ASSERT_TRUE(object.contains("m" + std::to_string(j * 7919 % 3001))) << i << j;
      ASSERT_FALSE(object.contains("absent"));
    }
  }
  Object copy = object;
  copy.insert("extra", 1);
  EXPECT_TRUE(copy.contains("m0"));
  EXPECT_TRUE(copy.contains("extra"));
  EXPECT_FALSE(object.contains("extra"));
  EXPECT_EQ(copy.size(), object.size() + 1);

  int expected = 0;
  for (const json::Member& m : object) ASSERT_EQ(m.value.asNumber(), expected++);
}

TEST(Element, CopiesAreDeep) {
  Element original = Object{{"list", Array{1, Object{{"x", "y"}}}}};
  Element copy = original;
  copy.asObject().at("list").asArray().at(1).asObject().insert("z", true);
  copy.asObject().at("list").asArray().append(3);

  const Array& list = original.asObject().at("list").asArray();
  EXPECT_EQ(list.size(), 2u);
  EXPECT_FALSE(list.at(1).asObject().contains("z"));
  EXPECT_NE(copy, original);
  EXPECT_EQ(Element(original), original);
}

TEST(Array, AppendsInOrderAndChecksIndexes) {
  Array array;
  array.append("a");
  Element& second = array.append(Object{});
  second.asObject().insert("k", 1);
  array.append(nullptr);
  ASSERT_EQ(array.size(), 3u);
  EXPECT_EQ(array.at(0).asString(), "a");
  EXPECT_EQ(array.at(1).asObject().at("k").asNumber(), 1);
  EXPECT_TRUE(array.at(2).isNull());
  EXPECT_THROW((void)array.at(3), json::NotFound);
}

TEST(Element, EqualityFollowsOrderKindAndValue) {
  EXPECT_EQ(Element(Object{{"a", 1}, {"b", 2}}), Element(Object{{"a", 1}, {"b", 2}}));
  EXPECT_NE(Element(Object{{"a", 1}, {"b", 2}}), Element(Object{{"b", 2}, {"a", 1}}));
  EXPECT_NE(Element(1), Element(true));
  EXPECT_NE(Element("1"), Element(1));
  EXPECT_EQ(Element(Array{nullptr}), Element(Array{Element()}));
}

}  // namespace
