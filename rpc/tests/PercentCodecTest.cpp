#include "rpc/PercentCodec.h"

#include <gtest/gtest.h>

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
