// The text span.

#include "base/TextSpan.h"

#include <gtest/gtest.h>

namespace {

using orbel::abr::TextSpan;

TextSpan span(const char* s) { return TextSpan(std::string_view(s)); }

TEST(TextSpan, ToInt) {
  struct Row {
    const char* text;
    bool ok;
    int32_t value;
  };
  for (const Row& r :
       {Row{"-12", true, -12}, Row{"0", true, 0}, Row{"-", true, 0},
        Row{"2147483647", true, 2147483647}, Row{"4294967295", true, -1},
        Row{"4294967296", true, 0}, Row{"-2147483648", true, -2147483647 - 1},
        Row{"99999999999", true, 1215752191}, Row{"1-2", false, 0}, Row{"+3", false, 0},
        Row{"", false, 0}, Row{" 1", false, 0}, Row{"12a", false, 0}, Row{"--1", false, 0}}) {
    int32_t target = 77;
    EXPECT_EQ(span(r.text).toInt(target), r.ok) << r.text;
    EXPECT_EQ(target, r.ok ? r.value : 77) << r.text;
  }
}

TEST(TextSpan, UnquoteAndTrim) {
  TextSpan a = span("\"a\"");
  EXPECT_TRUE(a.unquote('"'));
  EXPECT_EQ(a.view(), "a");
  TextSpan empty = span("\"\"");
  EXPECT_FALSE(empty.unquote('"'));
  EXPECT_EQ(empty.view(), "\"\"");
  TextSpan half = span("\"ab");
  EXPECT_FALSE(half.unquote('"'));
  TextSpan blanks = span(" \t\r\n\v\f ");
  blanks.trim();
  EXPECT_TRUE(blanks.empty());
  TextSpan padded = span("  x y\r\n");
  padded.trim();
  EXPECT_EQ(padded.view(), "x y");
}

TEST(TextSpan, Searches) {
  const TextSpan list = span("URI=\"a,b\",BANDWIDTH=5");
  EXPECT_EQ(list.find(',') - list.data(), 6);
  EXPECT_EQ(list.findUnquoted(',') - list.data(), 9);
  EXPECT_EQ(list.findUnquoted(';'), list.end());
  EXPECT_EQ(list.find(',', list.data() + 7) - list.data(), 9);
  const TextSpan aab = span("aab");
  EXPECT_EQ(aab.findText("ab") - aab.data(), 1);
  EXPECT_EQ(aab.findText("abc"), aab.end());
  EXPECT_EQ(aab.findText(nullptr), aab.end());
  EXPECT_EQ(aab.sub(aab.data() + 1, nullptr).view(), "ab");
  EXPECT_EQ(aab.sub(nullptr, aab.data() + 2).view(), "aa");
  EXPECT_EQ(*aab.at(2), 'b');
}

TEST(TextSpan, ComparisonsAndOrder) {
  EXPECT_TRUE(TextSpan::equalsSpan(span("ab"), span("ab")));
  EXPECT_TRUE(TextSpan::differsSpan(span("ab"), span("abc")));
  EXPECT_TRUE(TextSpan::differs(span("ab"), span("ac")));
  EXPECT_FALSE(TextSpan::differs(span("ab"), span("ab")));
  EXPECT_TRUE(span("x").equalsLiteral("x"));
  EXPECT_FALSE(span("x").equalsLiteral(nullptr));
  EXPECT_TRUE(span("x").differs("y"));
  EXPECT_TRUE(TextSpan::less(span("b"), span("a")));
  EXPECT_FALSE(TextSpan::less(span("a"), span("b")));
  EXPECT_TRUE(TextSpan::less(span("a"), span("ab")));
  EXPECT_FALSE(TextSpan::less(span("ab"), span("ab")));
  // Signed bytes: 0x80 is below 'a'.
  EXPECT_TRUE(TextSpan::less(span("a"), span("\x80")));
  std::string joined;
  TextSpan::concat(span("ab"), span("cd"), joined);
  EXPECT_EQ(joined, "abcd");
  EXPECT_EQ(TextSpan().toString(), "");
  EXPECT_TRUE(TextSpan().empty());
}

}  // namespace
