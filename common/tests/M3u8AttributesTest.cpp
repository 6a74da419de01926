#include "common/M3u8Attributes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using sentrava::m3u8::Attribute;
using sentrava::m3u8::AttributeReader;
using sentrava::m3u8::AttributeRules;
using sentrava::m3u8::Quotes;

// The two readers' rules, as they state them where they read.
constexpr AttributeRules kEngineAttributes{.quotes = Quotes::kAnywhere,
                                 .pairEndsAtComma = true,
                                 .trimBlanks = true,
                                 .skipRepeatedEquals = false};
constexpr AttributeRules kLocalServerAttributes{.quotes = Quotes::kValueStart,
                                      .pairEndsAtComma = false,
                                      .trimBlanks = false,
                                      .skipRepeatedEquals = true};

// "name=value" for each pair, then "!" when the list ended at a malformed pair.
std::vector<std::string> pairsOf(std::string_view text, AttributeRules rules) {
  AttributeReader reader(text, rules);
  std::vector<std::string> pairs;
  Attribute a;
  for (;;) {
    const AttributeReader::Step step = reader.next(a);
    if (step == AttributeReader::Step::kEnd) break;
    if (step == AttributeReader::Step::kMalformed) {
      pairs.emplace_back("!");
      // The reader stays at the pair it refused.
      EXPECT_EQ(reader.next(a), AttributeReader::Step::kMalformed) << text;
      break;
    }
    EXPECT_GE(a.name.data(), text.data());
    EXPECT_LE(a.value.data() + a.value.size(), text.data() + text.size());
    pairs.push_back(std::string(a.name) + "=" + std::string(a.value));
  }
  return pairs;
}

// Each case under both readers' rules; where the answers differ, the comment names the rule.
TEST(M3u8Attributes, ReadsPairsUnderEachReadersRules) {
  using Pairs = std::vector<std::string>;
  struct Case {
    std::string text;
    Pairs engine, localServer;
  };
  const Case cases[] = {
      {"", {}, {}},
      {"A=1,B=\"x,y\",C=3", {"A=1", "B=\"x,y\"", "C=3"}, {"A=1", "B=\"x,y\"", "C=3"}},
      {"A=1,", {"A=1"}, {"A=1"}},  // a comma at the very end ends the list
      // Blanks: trimmed around both (engine), dropped before a name only (local server).
      {" A = 1 ,\tB=2", {"A=1", "B=2"}, {"A = 1 ", "B=2"}},
      // An empty pair: malformed (engine); the next name takes the comma (local server).
      {"A=1,,B=2", {"A=1", "!"}, {"A=1", ",B=2"}},
      // A pair without "=": malformed (engine); the name runs on to the next "=".
      {"A,B=2", {"!"}, {"A,B=2"}},
      {"A=1,B", {"A=1", "!"}, {"A=1", "!"}},
      {"A=1, ", {"A=1", "!"}, {"A=1"}},  // blanks alone end the list (local server)
      // An empty name: a pair (engine), malformed (local server).
      {"=5,A=1", {"=5", "A=1"}, {"!"}},
      // Repeated "=": kept in the value (engine), skipped (local server).
      {"A==1", {"A==1"}, {"A=1"}},
      // A quote inside a value: opens a run (engine), does nothing (local server).
      {"A=x\"y,z\",B=2", {"A=x\"y,z\"", "B=2"}, {"A=x\"y", "z\",B=2"}},
      // After a closed quote a later quote opens again (engine) or not (local server).
      {"A=\"p\"q\"r,B=2", {"A=\"p\"q\"r,B=2"}, {"A=\"p\"q\"r", "B=2"}},
      // An unclosed quote runs to the end under both.
      {"A=\"open,B=2", {"A=\"open,B=2"}, {"A=\"open,B=2"}},
      // A repeated name is returned each time; which one counts is the reader's choice.
      {"A=1,A=2", {"A=1", "A=2"}, {"A=1", "A=2"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pairsOf(c.text, kEngineAttributes), c.engine) << "engine: " << c.text;
    EXPECT_EQ(pairsOf(c.text, kLocalServerAttributes), c.localServer) << "local server: " << c.text;
  }
}

TEST(M3u8Attributes, FindsSeparatorsOutsideQuotes) {
  struct Case {
    std::string_view text;
    size_t from;
    size_t anywhere, valueStart;
  };
  const Case cases[] = {
      {"ab,cd", 0, 2, 2},
      {"\"a,b\",c", 0, 5, 5},
      {"a\"b,c\",d", 0, 6, 3},  // a quote after the start counts only anywhere
      {"\"a\"b\"c,d\",e", 0, 9, 6},
      {"x,\"a,b\",c", 2, 7, 7},  // quotes counted from `from`
      {"\"unclosed,a", 0, 11, 11},
      {"", 0, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sentrava::m3u8::findUnquoted(c.text, c.from, ',', Quotes::kAnywhere), c.anywhere)
        << c.text;
    EXPECT_EQ(sentrava::m3u8::findUnquoted(c.text, c.from, ',', Quotes::kValueStart),
              c.valueStart)
        << c.text;
  }
}

}  // namespace
