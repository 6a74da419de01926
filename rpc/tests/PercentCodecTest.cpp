#include "rpc/PercentCodec.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <random>

TEST(PercentCodec, EncodesAllButLettersAndDigits) {
  EXPECT_EQ("Hello%20World%2D1%2E0%5Fx%7E", percentEncode("Hello World-1.0_x~"));
  EXPECT_EQ("%C3%A9", percentEncode("\xC3\xA9"));
  EXPECT_EQ("%00%FF", percentEncode(std::string("\0\xFF", 2)));
  EXPECT_EQ("", percentEncode(""));
}

TEST(PercentCodec, DecodesEveryEscapeAndNeverFails) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"%c3%a9", "\xC3\xA9"},
      {"%C3%A9", "\xC3\xA9"},
      {"", ""},
      {"a+b", "a+b"},
      {"%41%4a%4A", "AJJ"},
      {"100%", std::string("100\0", 4)},
      {"x%4", "x\x04"},
      {"%zz1", std::string("\0"
                           "1",
                           2)},
      {"%4g", "\x04"},
      {"% 4", "\x04"},  // the reader skips a leading blank
      {"%-1", "\xFF"},  // and takes a sign
  };
  for (const auto& c : cases) EXPECT_EQ(c.out, percentDecode(c.in)) << c.in;
}

TEST(PercentCodec, RandomBytesRoundTrip) {
  std::mt19937 random(20261216);
  for (int round = 0; round < 2000; ++round) {
    std::string bytes(random() % 64, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    std::string encoded = percentEncode(bytes);
    for (char c : encoded) ASSERT_TRUE(isalnum(static_cast<unsigned char>(c)) || c == '%');
    ASSERT_LE(encoded.size(), bytes.size() * 3);
    ASSERT_EQ(bytes, percentDecode(encoded));
  }
}

TEST(PercentCodec, AppendsTheSameEncodingAtEveryLength) {
  // Every byte value, in texts shorter and longer than the encoder's own buffer, appended after
  // what the output already holds; the reference is the rule itself, byte by byte.
  auto reference = [](const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
      if (std::isalnum(c) && c < 0x80) {
        out += static_cast<char>(c);
      } else {
        char escape[4];
        std::snprintf(escape, sizeof escape, "%%%02X", c);
        out += escape;
      }
    }
    return out;
  };
  for (size_t length : {0u, 1u, 255u, 256u, 257u, 1000u}) {
    std::string text;
    for (size_t i = 0; i < length; ++i) text += static_cast<char>((i * 37 + length) & 0xFF);
    std::string out = "kept:";
    percentEncodeTo(text, out);
    EXPECT_EQ("kept:" + reference(text), out) << length;
    EXPECT_EQ(reference(text), percentEncode(text)) << length;
  }
}
